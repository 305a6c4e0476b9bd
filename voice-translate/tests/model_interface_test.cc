/*
 * Compares the inputs and outputs a model declares with those the engine wants, where a difference
 * is reported as text and a fit as no value; one fitting declaration is built first and then
 * spoiled in one place per case.
 */
#include "voice-translate/src/model_interface.h"

#include <gtest/gtest.h>

#include "voice-translate/src/ort_api.h"

namespace hv::vt {
namespace {

constexpr int kF = ort::kElementFloat, kI = ort::kElementInt64;

TEST(ModelInterfaceTest, OpenSizesFitAndEveryOtherDifferenceNamesTheTensor) {
  // kAnyDim leaves one size open but keeps the rank fixed; kAnyShape leaves the rank open too,
  // which is why "logits" may be [2,2,2] below.
  const ModelInterface wanted{{{"mel", kF, shape({1, kAnyDim, 128})}, {"valid", kI, shape({})}},
                              {{"enc", kF, shape({1, kAnyDim, 8})}, {"logits", kF, kAnyShape}}};
  // Inputs in another order, open sizes on either side, an output the engine does not read.
  const ModelInterface fits{
      {{"valid", kI, shape({})}, {"mel", kF, shape({1, 25, kAnyDim})}},
      {{"extra", kI, shape({3})}, {"logits", kF, shape({2, 2, 2})}, {"enc", kF, shape({-1, -1, 8})}}};
  EXPECT_EQ(interface_mismatch(fits, wanted), std::nullopt);

  // The changes index into `fits`, not `wanted`: inputs[0] is "valid", inputs[1] is "mel" and
  // outputs[2] is "enc", so reordering `fits` breaks the cases. The lambdas capture nothing and
  // thus convert to plain function pointers.
  const struct {
    const char* name;
    void (*change)(ModelInterface&);
    const char* want;
  } kCases[] = {
      {"input renamed", [](ModelInterface& m) { m.inputs[1].name = 'x'; }, "no input \"mel\""},
      {"input the engine does not feed", [](ModelInterface& m) { m.inputs.push_back({"h", kF, shape({1})}); },
       "input \"h\" is not one the engine feeds"},
      {"fixed size differs", [](ModelInterface& m) { m.inputs[1].dims = shape({1, 25, 64}); },
       "input \"mel\" has shape [1,25,64], not [1,?,128]"},
      {"rank differs", [](ModelInterface& m) { m.inputs[0].dims = shape({1}); },
       "input \"valid\" has shape [1], not []"},
      {"element type differs", [](ModelInterface& m) { m.inputs[0].element_type = ort::kElementInt32; },
       "input \"valid\" is 32-bit integer, not 64-bit integer"},
      {"not a tensor", [](ModelInterface& m) { m.inputs[0] = {"valid", 0, std::nullopt}; },
       "input \"valid\" is not a tensor"},
      {"output missing", [](ModelInterface& m) { m.outputs.erase(m.outputs.begin() + 2); }, "no output \"enc\""},
      {"output size differs", [](ModelInterface& m) { m.outputs[2].dims = shape({1, 1, 9}); },
       "output \"enc\" has shape [1,1,9], not [1,?,8]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh copy keeps the change of one case out of the next.
    ModelInterface declared = fits;
    c.change(declared);
    EXPECT_EQ(interface_mismatch(declared, wanted), c.want);
  }
}

}  // namespace
}  // namespace hv::vt
