// What the main window's modules and scripts find on the page besides
// themselves (the shell's bridge is in shell.d.ts): the scripts index.html
// loads before app.js (each publishes one global, typed from its file), what
// app.js and the Open Door screens publish for the feature scripts after
// them, and the marks the modules keep on elements.

declare var HVView: typeof import('../web/viewmath.js');
declare var HVRefine: typeof import('../web/refine.js');
declare var HVHost: typeof import('../web/hostrule-core.js');
declare var HVPresence: typeof import('../web/presence-core.js');
declare var HVDoor: typeof import('../web/opendoor-core.js');
declare var HVTranslateCore: typeof import('../web/translate-core.js');
// The icon map (vendor/icons.js): icon name -> the markup inside its svg.
declare const HV_ICONS: Readonly<Record<string, string>>;

interface Window {
  HVApp: import('../web/app/hvapp.js').AppApi;
  // The in-app confirmation (Open Door's confirm part).
  HVConfirm: typeof import('../web/opendoor/20-confirm.js').confirmDialog;
  // The translation view's markup for a member's row (translate.js).
  HVTranslate?: { badge(peer: number): string; muteBtn(peer: number, name: string): string };
  webkitAudioContext?: typeof AudioContext;
  // Lets go of every key and button the remote input holds.
  __hvReleaseInput?: () => void;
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
  hvWatched?: boolean;     // a dialog whose closing is already watched
}

// The page's own events, on document: the view shown (views.js), each state
// taken (state.js), each session list (lobby.js), a broadcast just stopped
// (live.js, for the viewer chat as well) and the appearance (theme.js).
interface DocumentEventMap {
  'hv:view': CustomEvent<string>;
  'hv:state': CustomEvent<UiState | null>;
  'hv:sessions': CustomEvent<ReplyOf<'list_sessions'>>;
  'hv:broadcast-quiet': CustomEvent<{ until: number }>;  // page time, ms
  'hv-theme': CustomEvent<ThemeChoice & { theme: string }>;
}
