// What every window of the program finds before its own scripts run: the
// web-view shell's bridge (the program's, or the program double's; its
// contract is testing/ui/SHELL_INTERFACE.md), the appearance script
// (theme.js) and the browser members the system-look script (os.js) reads.

// Pixel values are physical.
interface ShellMonitor {
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number;
}

// The shell's own window; every operation but `label` is a promise.
interface ShellWindow {
  label: string;
  outerPosition(): Promise<{ x: number; y: number }>;
  innerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  isFullscreen(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  // False where the window cannot show through (no compositor, or no visual with alpha).
  isTransparent(): Promise<boolean>;
  currentMonitor(): Promise<ShellMonitor | null>;
  availableMonitors(): Promise<ShellMonitor[]>;
  cursorPosition(): Promise<{ x: number; y: number }>;
  setPosition(at: { x: number; y: number }): Promise<void>;
  setSize(size: { width: number; height: number }): Promise<void>;
  show(): Promise<void>;
  startDragging(): Promise<void>;
  setFullscreen(on: boolean): Promise<void>;  // "main" only
}

interface HVShellBridge {
  invoke<K extends keyof CommandReplies>(command: K, args: object): Promise<ReplyOf<K>>;
  rawInvoke<K extends keyof CommandReplies>(command: K, body: Uint8Array, headers: Record<string, string>):
    Promise<ReplyOf<K>>;
  // Resolves the unsubscriber.
  listen<E extends keyof EventPayloads>(event: E, handler: (event: { event: E; payload: EventPayloads[E] }) => void):
    Promise<() => void>;
  Channel: new () => { id: number; onmessage: ((data: ArrayBuffer) => void) | null };
  window: ShellWindow | null;
}
declare const HVShell: HVShellBridge;

interface ThemeChoice {
  mode: string;  // "dark", "light" or "auto"
  size: number;  // the text size in px, 10..24
}

interface Window {
  HVShell: HVShellBridge | undefined;
  HVTheme: {
    apply(changes: Partial<ThemeChoice>): void;
    get(): ThemeChoice;
    MODES: readonly string[];
    DEF: ThemeChoice;
    // A stored choice of any earlier form, as today's.
    migrate(raw: unknown): ThemeChoice;
  };
  // The icon map (vendor/icons.js): icon name -> the markup inside its svg.
  HV_ICONS: Readonly<Record<string, string>> | undefined;
}

interface Navigator {
  // Chromium's; WebKit has only the legacy platform text.
  userAgentData?: { platform: string };
}
