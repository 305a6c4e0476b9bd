// The reply of every command, by command name, as its handler answers it
// (`null` where it answers nothing). The C++ test reply_types_test.cc holds
// the names here to the command table's rows, so a command added without its
// reply here fails it. Those the program double scripts
// (testing/ui/double/answers.json, itself checked against the bridge) are
// checked against its answers, member by member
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
  app: string;  // this program's version
  app_min: string;
  plugin_min: string;
  notes: string;
}

interface Rejoin {
  sid: string;
  title: string;
  share: boolean;
}

// A member as the service lists one; "avatar" a data address or "".
interface Member {
  uid: number;
  name: string;
  handle: string;
  avatar: string;
}

interface SessionAllowed {
  daw_audio: boolean;
  mic: boolean;
  camera: boolean;
  screen: boolean;
  control: boolean;
}

interface SessionBroadcast {
  live: boolean;
  id: string;
  page: boolean;
  started_at: string;
}

// A session as the lobby reads it; "owner"'s avatar is a data address for
// the first sessions of a list, else the service's address.
interface SessionInfo {
  sid: string;
  title: string;
  role: string;
  owner: Member | null;
  members: number;
  live: boolean;
  invite_url: string | null;
  status: string;
  starts_at: string;
  duration_min: number;
  open_door: boolean;
  stranger: boolean;
  ready: boolean;
  allowed: SessionAllowed | null;
  files: string;
  relay_epoch: number;
  broadcast: SessionBroadcast | null;
}

interface SessionInvite {
  sid: string;
  title: string;
  role: string;
  from: Member;
  at: string;
  live: boolean;
  members: number;
  owner: Member;
  status: string;
  starts_at: string;
  duration_min: number;
  expires_at: string;
}

interface SessionList {
  user: Member;
  sessions: SessionInfo[];
  invites: SessionInvite[];
}

interface SessionReminder {
  sid: string;
  title: string;
  starts_at: string;
  starts_in: number;  // seconds
}

interface ContactRequest {
  user: Member;
  sent_at: string;
}

interface Contact extends Member {
  invites: boolean;
}

interface BlockedMember extends Member {
  blocked_at: string;
}

interface Inbox {
  contact_requests: ContactRequest[];
  invites: SessionInvite[];
  reminders: SessionReminder[];
}

interface Privacy {
  session_invites: string;  // "anyone", "contacts" or "nobody"
  email_contacts: boolean;
  email_sessions: boolean;
}

interface ChatFile {
  id: string;
  name: string;
  size: number;
  received: number;
  complete: boolean;
  uploader: number;
  deleted: boolean;
}

interface ChatMessage {
  id: number;
  author: Member | null;
  text: string;
  file: ChatFile | null;
  created: string;
}

interface ChatPage {
  messages: ChatMessage[];
  more: boolean;
}

// One of: started, busy, or the name a saved file already has.
interface ChatDownloadStart {
  started?: true;
  busy?: true;
  clash?: string;
}

// The file and its message once the last chunk is in; `resume` alone when
// the service holds another count of bytes.
interface ChatUploadChunk {
  file?: ChatFile;
  message?: ChatMessage | null;
  resume?: number;
}

interface ChatUploadStart {
  file: ChatFile;
  chunk_size: number;
}

interface SessionMember {
  uid: number;
  name: string;
  handle: string;
  role: string;
  avatar: string;
}

interface SessionMembers {
  sid: string;
  members: SessionMember[];
}

interface Settings {
  mic: string;
  output: string;
  aec: boolean;
  ptt: boolean;
  hw_encoder: boolean;
  quality: string;
  proxy: string;
  low_delay: boolean;
  daw_audio: boolean;
  daw_volume: number | null;
  talk_duck_db: number;
  camera: string;
  hide_cameras: boolean;
  window_glass: boolean;
  ptt_key: string;
  single_keys: boolean;
  veil_on: boolean;
  veil: string[];
  share_frame: boolean;
  text_size: number;
  ctl_marker: boolean;
  join_sound: boolean;
  chat_alerts: boolean;
  diag_upload: boolean;
  fast_path: boolean;
  ptt_default: string;  // "right_alt" or "right_ctrl", from the keyboard layout
  veil_defaults: string[];
}

// A screen or window the share can take.
interface CaptureSource {
  id: string;
  name: string;
  width: number;
  height: number;
  x: number;
  y: number;
  w: number;
  h: number;
  primary: boolean;
  window: boolean;
  app: string;
}

interface SoundApp {
  id: string;
  name: string;
  pid: number;
}

// A picture as base64 RGBA rows.
interface Picture {
  w: number;
  h: number;
  rgba: string;
}

interface ControlRequestInfo {
  peer: number;
  name: string;
  left: number;  // seconds
  display: string;
  avatar: string;
}

interface OverlayInfo {
  frame: boolean;
  mark: boolean;
  pointer: [number, number] | null;  // 0..65535 inside the shared area
}

// The plug-in as the app link last heard it (the last four only once heard)
// and what the installation holds.
interface PluginStatus {
  seen_ms: number | null;
  daw?: string;
  mode?: string;
  ver?: string;
  installed: string;
  loaded: string;
  bundled: string;
  advice: string;
  advice_version: string;
  restart_daw: boolean;
}

interface PluginCopy {
  path: string;
  version: string;
}

interface PermDiagnostics {
  exe: string;
  microphone: string;
  camera: string;
  mic_note: string;
  cam_note: string;
}

// "available" with the versions offered, "up_to_date", or "error" with its message.
interface UpdateCheckReply {
  status: string;
  version?: string | null;
  plugin?: string | null;
  notes?: string;
  current?: string;
  revoked?: boolean;
  none_published?: boolean;
  not_set_up?: boolean;
  stale?: boolean;
  message?: string;
}

interface TranslateView {
  settings: { mode: string; to_lang: string; quality: string; my_lang: string; share_speech: boolean; asr: string;
    voice_gain: number | null };
  pack: { installed: { version: string; mb: number; streaming: boolean } | null; configured: boolean;
    downloading: boolean; progress_mb: number };
  engine: boolean;
  running: boolean;
  session_server: boolean | null;
  voices: { en: boolean; ru: boolean };
  muted: number[];
}

interface TranslateRoom {
  server_uids: number[];
  stranger: boolean;
  allowed: boolean;
  reason: string;
}

// {status, body} of any HTTP status; body is the service's answer, clamped.
interface DoorAnswer {
  status: number;
  body: any;
}

interface DoorReport extends DoorAnswer {
  clip: string;
  evidence: string;
}

interface DoorRoom {
  open_door: boolean;
  buffering: boolean;
  stranger?: boolean;
  ready?: boolean;
  allowed?: SessionAllowed | null;
  files?: string;
}

interface CommandReplies {
  allow_control: null;
  app_info: AppInfo;
  audio_devices: { inputs: string[]; outputs: string[] };
  audio_status: AudioStatus;
  auth_status: AuthStatus;
  avatar_of: string;
  b2b_cue: null;
  b2b_hand: string;
  b2b_plan: { in_ms: number; fade_ms: number; by: string };
  b2b_start: null;
  b2b_stop: null;
  block_member: Member;
  blocks_list: BlockedMember[];
  camera_off: null;
  cancel_control_request: null;
  chat_download: ChatDownloadStart;
  chat_download_cancel: null;
  chat_file_delete: null;
  chat_hash: { sha256: string } | null;
  chat_hash_drop: null;
  chat_list: ChatPage;
  chat_open_link: null;
  chat_send: ChatMessage;
  chat_show_file: null;
  chat_upload_chunk: ChatUploadChunk;
  chat_upload_start: ChatUploadStart;
  clear_auto_allow: null;
  compat_info: CompatInfo | null;
  contact_answer: null;
  contact_remove: null;
  contact_request: { status: string; user: Member };
  contact_requests_list: { incoming: ContactRequest[]; outgoing: ContactRequest[] };
  contacts_list: Contact[];
  control_request_info: ControlRequestInfo | null;
  daw_running: string | null;
  deny_control: null;
  device_test_level: number;
  device_test_start: string;
  device_test_stop: null;
  device_test_tone: string;
  diag_recent: string;
  diag_view: null;
  dismiss_hand: null;
  dismiss_host_ask: null;
  dismiss_note: null;
  door_api: DoorAnswer;
  door_refresh_token: null;
  door_report: DoorReport;
  door_room: DoorRoom;
  e2e_device: { status: string; code?: string; fingerprint?: string; confirm_url?: string };
  end_session: { ended: boolean; opened?: boolean };
  focus_main: null;
  give_host: null;
  glass_state: GlassState;
  grant_speak: null;
  handles_search: Member[];
  host_ask: null;
  host_release: null;
  host_request: null;
  inbox_poll: Inbox;
  invite_answer: null;
  invite_withdraw: null;
  invites_list: SessionInvite[];
  join: null;
  leave: null;
  list_monitors: CaptureSource[];
  list_sessions: SessionList;
  lower_all_hands: null;
  members: SessionMembers;
  mute_all: null;
  notify_user: null;
  open_halvern_url: null;
  open_logs: string;
  open_permission_settings: null;
  open_verify_url: null;
  overlay_info: OverlayInfo | null;
  perm_diagnostics: PermDiagnostics | null;
  permission_intro_done: null;
  permission_request: null;
  permission_rows: PermissionRows;
  permissions_status: { required: boolean; screen: boolean; accessibility: boolean };
  plugin_copies: PluginCopy[] | null;
  plugin_install: { status: string; version: string; restart: string };
  plugin_status: PluginStatus;
  privacy_get: Privacy;
  privacy_set: Privacy;
  raise_hand: null;
  rec_open_folder: null;
  rec_start: { dir: string; reels_dir: string };
  rec_status: RecStatus;
  rec_stop: { dir: string; files: string[]; error: string };
  relaunch_app: null;
  request_control: null;
  request_keyframe: null;
  reset_screen_permission: null;
  revoke_control: null;
  send_camera: null;
  send_input: null;
  send_point: null;
  session_create: SessionInfo;
  session_invite: string;
  set_host_rule: boolean;
  set_member_role: null;
  set_mini: null;
  set_muted: null;
  set_text_size: number;
  set_unread: null;
  set_view_need: null;
  set_volume: null;
  settings_get: Settings;
  settings_set: null;
  share_preview: Picture | null;
  share_thumb: Picture;
  signin_cancel: null;
  signin_poll: { status: string; acct?: string };
  signin_start: { user_code: string; interval: number; expires_in: number; device_name: string };
  signout: null;
  snap_rect: null;
  sound_apps: SoundApp[];
  sound_level: null;
  sound_policy: null;
  sound_start: null;
  sound_stop: null;
  sound_stop_peer: null;
  sound_volume: null;
  start_share: null;
  stop_share: null;
  take_deeplink: { sid: string } | null;
  take_rejoin: Rejoin | null;
  translate_get: TranslateView;
  translate_mute: null;
  translate_pack_cancel: null;
  translate_pack_download: null;
  translate_pack_remove: TranslateView;
  translate_room: TranslateRoom;
  translate_set: TranslateView;
  unblock_member: null;
  update_check: UpdateCheckReply;
  update_install: { state: string; version: string };
  video_channel: null;
  voice_permit: null;
  win_ctl: null;
}

// What invoke's promise gives for command `K`; invoke takes only the names
// declared here, so a mistyped name fails the type check.
type ReplyOf<K extends keyof CommandReplies> = CommandReplies[K];
