-- Drives Ardour's Lua session tool (ardour7-lua) on the Dummy back end, in
-- two runs. "make": a session at 48 kHz with one stereo track, our VST3
-- plug-in first on it, two seconds recorded from the back end's sine sweep,
-- exports with the plug-in in Send, in Receive and bypassed, "Buffer" set
-- and the session saved. "load": the session loaded again and the plug-in's
-- values printed ("value NAME X"). One "ok"/"FAIL" line a step; exits 1 on
-- the first failure. Each run ends with the line "done": the tool's own
-- close and exit after it are not sound in this version (they corrupt the
-- heap or hang, with or without our plug-in), so the driver ends it there.
-- Environment: HV_ARDOUR_PHASE ("make" or "load"), HV_ARDOUR_DIR (a folder
-- with empty "send", "receive" and "bypass" folders for the exports),
-- HV_ARDOUR_PRESET (the export preset's id).
io.stdout:setvbuf("no")
local dir = os.getenv("HV_ARDOUR_DIR")
local preset = os.getenv("HV_ARDOUR_PRESET")
local phase = os.getenv("HV_ARDOUR_PHASE")
local kMode, kBuffer = 0, 4

local function step(ok, what)
  print((ok and "ok   " or "FAIL ") .. what)
  if not ok then
    os.exit(1)
  end
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
step(backend ~= nil, "the Dummy back end")
backend:set_device_name("Sine Sweep")
backend:set_sample_rate(48000)
-- At a 256-frame period Ardour 7.3's export corrupted its heap (in
-- PortExportChannel's destructor) in about one run of four, with or without
-- our plug-in; at 1024 frames it did not.
backend:set_buffer_size(1024)
step(AudioEngine:start(false) == 0, "the engine starts")

if phase == "load" then
  step(load_session(dir .. "/session", "take") ~= nil, "the session loaded again")
  local loaded = Session:route_by_name("take")
  step(not loaded:isnil(), "the track is back")
  local again = loaded:nth_plugin(0)
  step(not again:isnil(), "the plug-in is back on it")
  print("value mode " .. ARDOUR.LuaAPI.get_processor_param(again, kMode))
  print("value buffer " .. ARDOUR.LuaAPI.get_processor_param(again, kBuffer))
  print("done")
  return
end

step(create_session(dir .. "/session", "take", 48000) ~= nil, "a new session")
local tracks = Session:new_audio_track(2, 2, nil, 1, "take", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Halvern Session", ARDOUR.PluginType.VST3, "")
step(not plugin:isnil(), "Ardour makes the plug-in from its scan")
step(track:add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in goes first on the track")

-- Waits up to 30 s for `done`, polling every 10 ms.
local function wait_for(done)
  for _ = 1, 3000 do
    if done() then
      return true
    end
    ARDOUR.LuaAPI.usleep(10000)
  end
  return false
end

-- Two seconds of the back end's input recorded, the plug-in running; the
-- arming and the transport take effect on the engine's thread, later on a
-- loaded machine.
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
step(wait_for(function() return track:rec_enable_control():get_value() == 1 end), "the track armed")
Session:maybe_enable_record(false)
step(wait_for(function() return Session:record_status() == ARDOUR.Session.RecordState.Enabled end), "the session armed")
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
step(wait_for(function() return Session:actively_recording() end), "the transport rolls, recording")
step(wait_for(function() return Session:transport_sample() >= 2 * 48000 end), "two seconds pass")
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
step(wait_for(function() return not Session:transport_rolling() end), "the transport stops")
Session:disable_record(false, false)
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
step(wait_for(function() return track:playlist():region_list():size() == 1 end), "one region recorded")

local function export_to(name, folder)
  local e = Session:simple_export()
  e:set_name(name)
  e:set_folder(folder)
  step(e:set_preset(preset), "the export preset for " .. name)
  step(e:run_export(), "export " .. name)
end

-- The folders are made by the driver; the file is named by the preset.
local function export(name) export_to(name, dir .. "/" .. name) end

-- Ardour's first export after the recording can start on a block of silence
-- (once in several loaded runs, the first 4096 frames), with or without the
-- plug-in: one export into the session's own folder first, not compared.
export_to("warm-up", dir)
export("send")
ARDOUR.LuaAPI.set_processor_param(plugin, kMode, 1)
step(ARDOUR.LuaAPI.get_processor_param(plugin, kMode) == 1, "Mode set to Receive")
export("receive")
plugin:deactivate()
export("bypass")
plugin:activate()

ARDOUR.LuaAPI.set_processor_param(plugin, kBuffer, 800)
step(Session:save_state("", false, false, false, false, false) == 0, "the session saved")
print("done")
