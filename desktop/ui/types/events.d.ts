// The payloads of the events the core sends every window, by event name.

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
  // failed: the text to show, its code ("cancelled", "failed", "gone", ...)
  // and, for a failure the page acts on, its kind ("signed_out", "session_ended")
  error?: string;
  code?: string;
  kind?: string;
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
  'shell:transparency': boolean;  // the window's isTransparent() since a compositor came or went
}
