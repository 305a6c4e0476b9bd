// Our declarations of the VST3 editor view ABI on Linux, written from its
// published description: IPlugView (what IEditController::createView("editor")
// returns), the host's IPlugFrame, the view's content scale, ViewRect and the
// platform type of an X11 parent window. The view asks the frame (or the
// host context) for IRunLoop (vst3_abi.h) for its timer and descriptor.
// tests/vst3_view_layout_test.cc pins layouts, slots and ids.
#pragma once

#include "platform/plugin_abi/vst3_abi.h"

namespace vst3 {

inline constexpr char kViewTypeEditor[] = "editor";
// The parent handed to IPlugView::attached is an X11 window id (an XID in the pointer).
inline constexpr char kPlatformTypeX11EmbedWindowID[] = "X11EmbedWindowID";

struct ViewRect {
  int32 left = 0;
  int32 top = 0;
  int32 right = 0;
  int32 bottom = 0;
  int32 width() const { return right - left; }
  int32 height() const { return bottom - top; }
};

class IPlugFrame;

class IPlugView : public FUnknown {
 public:
  virtual tresult isPlatformTypeSupported(FIDString type) = 0;
  virtual tresult attached(void* parent, FIDString type) = 0;
  virtual tresult removed() = 0;
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16 key, int16 key_code, int16 modifiers) = 0;
  virtual tresult onKeyUp(char16 key, int16 key_code, int16 modifiers) = 0;
  virtual tresult getSize(ViewRect* size) = 0;
  virtual tresult onSize(ViewRect* new_size) = 0;
  virtual tresult onFocus(TBool state) = 0;
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  virtual tresult canResize() = 0;
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
  static constexpr Uid iid = Uid::from_words(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

class IPlugFrame : public FUnknown {
 public:
  virtual tresult resizeView(IPlugView* view, ViewRect* new_size) = 0;
  static constexpr Uid iid = Uid::from_words(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

class IPlugViewContentScaleSupport : public FUnknown {
 public:
  using ScaleFactor = float;
  virtual tresult setContentScaleFactor(ScaleFactor factor) = 0;
  static constexpr Uid iid = Uid::from_words(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

}  // namespace vst3
