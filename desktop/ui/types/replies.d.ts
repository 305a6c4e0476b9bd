// The replies of the commands whose answers the pages read, by command name;
// a command not named here answers `any` until it is declared. Those the
// program double scripts (testing/ui/double/answers.json, itself checked
// against the bridge) are checked against its answers, member by member
// (desktop/ui/tests/modules/reply_types.test.mjs): one member a line.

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
