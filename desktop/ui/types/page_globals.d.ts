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
  window: { setFullscreen(on: boolean): Promise<void> } | null;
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

// The pages find their form controls and media by id or selector, whose tag
// tsc cannot see: the members of those kinds that the pages use are declared
// on every element (reading one on an element of another kind gives
// undefined, as it would in the page).
interface Element {
  value: string;
  disabled: boolean;
  title: string;
  inert: boolean;
  type: string;
  offsetHeight: number;
  isContentEditable: boolean;
  dataset: DOMStringMap;
}

interface HTMLElement {
  checked: boolean;
  min: string;
  max: string;
  open: boolean;
  srcObject: MediaStream | null;
  selectedOptions: HTMLCollectionOf<HTMLOptionElement>;
  select(): void;
  play(): Promise<void>;
  hvMarkup?: string;  // the markup putHTML last wrote
  hvIcon?: string | boolean;  // the look of the icon drawn in the element
  hvDismiss?: () => void;  // removes a toast
}
