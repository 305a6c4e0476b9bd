// The payloads of the events the core sends every window, by event name, and
// the replies of the commands whose answers the pages read, by command name.
// A command not named here answers `any` until it is declared.

interface ChatDownloadEvent {
  fid: string;
  // progress and retry
  got?: number;
  size?: number;
  // retry: the attempt that failed, from 1, of `of`
  retry?: number;
  of?: number;
  // done
  done?: true;
  path?: string;
  name?: string;
  // failed: code "cancelled" or "failed" (or "signed_out")
  error?: string;
  code?: string;
}

interface UpdateCheck {
  status: string;
  revoked: boolean;
  version: string;
  plugin: string;
  notes: string;
}

interface RecSaved {
  dir: string;
  files: string[];
  why: string;  // "ended" or "left"
}

interface TrLine {
  peer: number;
  seq: number;
  orig: string;
  orig_lang: string;
  text: string;
  lang: string;
  fin: boolean;
  via: string;
  check: boolean;
  spoken: boolean;
  skipped: boolean;
}

interface TrStatus {
  engine: string;
  voice: boolean;
  strained: boolean;
  server_on: boolean;
  server_peers: number[];
  capable_peers: number[];
  note: string;
  asr: string;
  asr_fallback: boolean;
}

// One of: progress (mb, total_mb), done, failed (error).
interface TrPackProgress {
  mb?: number;
  total_mb?: number;
  done?: true;
  error?: string;
}

interface EventPayloads {
  'state': UiState;
  'chat-dl': ChatDownloadEvent;
  'hv-snap': string;  // "hover", "press" or "leave"
  'update-available': UpdateCheck;
  'rec-saved': RecSaved;
  'deep-link': { sid: string };
  'tr_line': TrLine;
  'tr_status': TrStatus;
  'tr_pack': TrPackProgress;
  'keyframe-reset': null;
}

interface AuthStatus {
  signed_in: boolean;
  acct: string;
  joined: string | null;
  title: string | null;
}

interface AppInfo {
  version: string;
  plugin: string | null;
  bundled_plugin: string;
  highest: string;
  installed_by_setup: boolean;
  updates_configured: boolean;
}

interface GlassState {
  os: string;
  native_glass: boolean;
  reduce_transparency: boolean;
  fullscreen: boolean;
}

interface PermissionRows {
  platform: string;
  intro_done: boolean;
  rows: { id: string; state: string; note: string }[];
}

interface AudioStatus {
  mic: string;
  output: string;
  mic_missing: boolean;
  out_missing: boolean;
  bt_mono?: boolean;  // the output is a Bluetooth headset in its mono (call) mode
}

interface RecStatus {
  on: boolean;
  secs?: number;
  paused?: boolean;
  error?: string;
}

interface CompatInfo {
  app_min: string;
  plugin_min: string;
  notes: string;
}

interface Rejoin {
  sid: string;
  title: string;
  share: boolean;
}

interface CommandReplies {
  auth_status: AuthStatus;
  app_info: AppInfo;
  glass_state: GlassState;
  rec_status: RecStatus;
  permission_rows: PermissionRows;
  audio_status: AudioStatus;
  compat_info: CompatInfo;
  take_rejoin: Rejoin | null;
  take_deeplink: { sid: string } | null;
}

// What invoke's promise gives for `K`.
type ReplyOf<K extends string> = K extends keyof CommandReplies ? CommandReplies[K] : any;
