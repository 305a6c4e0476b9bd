// What the main window's modules find on the page besides themselves: the
// scripts index.html loads before app.js (each publishes one global), the
// web-view shell's bridge, the feature scripts after it, and the marks the
// modules keep on elements.

// The logic scripts loaded before app.js; their own node tests cover them.
declare const HVView: any;
declare const HVRefine: any;
declare const HVHost: any;
declare const HVPresence: any;
// The icon map (vendor/icons.js): icon name -> the markup inside its svg.
declare const HV_ICONS: Readonly<Record<string, string>>;

// The web-view shell's bridge (the program's, or the program double's).
interface HVShellBridge {
  invoke(command: string, args: object): Promise<unknown>;
  rawInvoke(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: (event: { payload: unknown }) => void): unknown;
  Channel: new () => { onmessage: ((data: ArrayBuffer) => void) | null };
  // The shell's own window.
  window: { setFullscreen(on: boolean): Promise<void>; isMaximized(): Promise<boolean> } | null;
}
declare const HVShell: HVShellBridge;

interface Window {
  HVShell: HVShellBridge;
  HVApp: object;
  HVTheme: { apply(changes: object): void; get(): { mode: string; size: number }; MODES: readonly string[];
    DEF: { mode: string; size: number } };
  // The translation view's markup for a member's row (translate.js).
  HVTranslate?: { badge(peer: number): string; muteBtn(peer: number, name: string): string };
  HV_ICONS: Readonly<Record<string, string>>;
  webkitAudioContext?: typeof AudioContext;
  // Lets go of every key and button the remote input holds.
  __hvReleaseInput?: () => void;
}

interface Navigator {
  // Chromium's; WebKit has only the legacy platform text.
  userAgentData?: { platform: string };
}

// What closest() finds is an HTML or SVG element; both carry data attributes.
// The rest are the members of form controls that the pages read on an
// element found by a selector naming controls of several kinds (a menu's
// items, a settings row, the element in focus): on an element of another
// kind they read undefined, as in the page. Controls found by id are cast
// to their own kind where they are found.
interface Element {
  dataset: DOMStringMap;
  value: string;
  disabled: boolean;
  checked: boolean;
  open: boolean;
  type: string;
  title: string;
  inert: boolean;
  isContentEditable: boolean;
  offsetHeight: number;
}

interface HTMLElement {
  hvMarkup?: string;  // the markup putHTML last wrote
  hvIcon?: string | boolean;  // the look of the icon drawn in the element
  hvKey?: string;             // what a list row was last drawn from
  hvDismiss?: () => void;  // removes a toast
}
