// The payload of the "state" event: the session snapshot as the core writes
// it (desktop/session/src/ui_state_json.cc). Every member is always present,
// in this order; a test writes a full snapshot and checks it against these
// declarations member by member (desktop/ui/tests/ui_state_type_test.cc), so
// keep to one member a line and to the forms it reads: number, string,
// boolean, a record's name, T[], [A, B] and "| null".

interface UiState {
  status: string;
  e2e: E2eView | null;
  stop_reason: string;
  me: number;
  my_role: string;
  can_host: boolean;
  can_talk: boolean;
  host: number;
  host_name: string;
  i_am_host: boolean;
  peers: Peer[];
  screen_on: boolean;
  screen_w: number;
  screen_h: number;
  screen_label: string;
  screen_os: string;
  screen_daw: string;
  screen_paused: string;
  sharing: boolean;
  cameras: number[];
  my_camera: boolean;
  low_delay: boolean;
  control_holder: number;
  control_holder_name: string;
  i_have_control: boolean;
  control_requests: [number, string][];
  control_requested: boolean;
  control_request_left: number;
  control_note: string;
  muted: boolean;
  ptt: boolean;
  ptt_held: boolean;
  mic_level: number | null;
  quality: LinkQuality;
  daw: DawView;
  daw_note: string;
  mute_all: boolean;
  my_hand: boolean;
  hands: [number, number, string][];
  speak_note: string;
  host_cursor: [number, number] | null;
  min_app: string;
  points: [number, number, string, number, number, string, number][];
  transport: HostTransport | null;
  recording: [number, number, string][];
  my_rec: boolean;
  rec_note: string;
  playing: string;
  my_sound: MySound | null;
  watchers: number;
  program: ProgramView;
  sounds: RoomSound[];
  b2b: B2bView;
  sound_policy: string;
  sound_note: string;
  screen_locked: boolean;
  control_locked: boolean;
  host_lock: boolean;
  host_asks: [number, number, string][];
  host_asked: boolean;
}

interface Peer {
  peer: number;
  uid: number;
  name: string;
  role: string;
  host: boolean;
  muted: boolean;
  talk: boolean;
  control: boolean;
  hand: boolean;
  hand_pos: number;
  ver: string;
  rec: boolean;
  level: number | null;
  volume: number | null;
  me: boolean;
}

interface E2eView {
  state: string;
  code: string;
  prev_code: string;
  epoch: number;
  members: [number, number, string][];
  waiting: number[];
  forged: number[];
  unverified: number[];
  recording: number[];
  refusal: string;
  refusal_kind: string;
  warning: string;
  audio_only: boolean;
  plugin_note: string;
  daw_ok: number;
  daw_dropped: number;
}

interface LinkQuality {
  words: string;
  level: string;
  rtt_ms: number;
  up_kbps: number;
  down_kbps: number;
  video_fps: number | null;
  video_kbps_target: number;
  video_fps_sent: number | null;
  sharpened: number;
  encoder: string;
  reconnects: number;
  streams: [string, string][];
  av_offset_ms: number | null;
  send_w: number;
  send_h: number;
  mode: string;
  stages: [string, string][];
  path: string;
  path_detail: string;
}

interface DawView {
  connected: boolean;
  host_peer: number;
  host_uid: number;
  host_name: string;
  label: string;
  enabled: boolean;
  volume: number | null;
  plugin_playing: boolean;
  sync_ms: number | null;
  sync_source: string;
  view: DawPlayout;
}

interface DawPlayout {
  playing: boolean;
  codec: string;
  buffer_ms: number | null;
  target_ms: number;
  playout_ms: number | null;
  kbps: number | null;
  loss: number | null;
  concealed: number;
  rebuffers: number;
  catchups: number;
  late: number;
  ring_ms: number | null;
  device_ms: number | null;
  gap_peak_ms: number | null;
}

interface HostTransport {
  bpm: number | null;
  ppq: number | null;
  playing: boolean;
  looping: boolean;
  num: number;
  den: number;
  at_ms: number;
}

interface MySound {
  active: boolean;
  label: string;
  kbps: number;
  frames: number;
  peaks: (number | null)[];
  tempo: SoundTempo | null;
}

interface RoomSound {
  peer: number;
  name: string;
  label: string;
  volume: number | null;
  muted: boolean;
  level: number | null;
  playing: boolean;
  tempo: SoundTempo | null;
}

interface SoundTempo {
  bpm: number | null;
  confidence: number | null;
  since_beat_ms: number | null;
}

interface ProgramView {
  sending: boolean;
  watchers: number;
  daw_sender: string;
  daw_local: string;
  deaf: boolean;
  daw_source: string;
  relay_wanted: boolean;
  relay_arriving: boolean;
  note: string;
  kbps: number;
  frames: number;
  limit_db: number | null;
}

interface B2bView {
  on: boolean;
  a: number;
  b: number;
  air: number;
  to: number;
  starts_in_ms: number;
  progress: number;
  fade_ms: number;
}
