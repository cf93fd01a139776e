local t = require("testing")
local ffi = require("ffi")
local Audio = require("brx.audio")
local Sample = require("brx.audio.sample")
local C = ffi.C

ffi.cdef [[ int setenv(const char *name, const char *value, int overwrite); ]]
C.setenv("KVO_AUDIO_DRIVER", "null", 1)

t.case("sample formats by name", function()
  local bytes = "\255\127\1\128" -- 16-bit: 32767, -32767
  for _, c in ipairs({
    { "u16", false, 2, { 1, -1 } },
    { "u16", true, 1, { 1, -1 } },
    { "u8", false, 4, { -1 / 127, 127 / 127, 1 / 127, -128 / 127 } },
    { "unknown", false, 2, { 1, -1 } }, -- anything else is 16-bit
  }) do
    local s = Sample.new(bytes, #bytes, c[1], nil, c[2])
    t.eq(s.handle.length, c[3], c[1])
    t.eq(s.frequency, 44100)
    for i, v in ipairs(c[4]) do
      t.ok(math.abs(s.handle.data[i - 1] - v) < 1e-6, c[1] .. " value " .. i)
    end
    s:free()
  end
end)

t.case("playSample: names, defaults, and stopping a voice at any time", function()
  local audio = Audio.new(48000, 128)
  t.ok(audio.handle ~= nil)
  t.eq(audio.playing, false)
  local s = Sample.new(ffi.new("float[2]", 0.5, 0.5), 8, "float", 48000)
  local v = audio:playSample(s, "mono", "loop")
  t.eq(tonumber(v.voice.type), 1)
  t.ok(math.abs(v.voice.gainL - 0.8) < 1e-6, "gain defaults to 0.8, pan to 0")
  t.ok(math.abs(v.voice.gainR - 0.8) < 1e-6)
  local stereo = Sample.new(ffi.new("float[4]", 0.5, 0.5, 0.5, 0.5), 16, "float", 48000, true)
  local st = audio:playSample(stereo, "stereo", "normal", 1, -1)
  t.eq(tonumber(st.voice.type), 4)
  local wrong = audio:playSample(s, "stereo", "normal", 1, -1)
  t.eq(tonumber(wrong.voice.type), 0, "a mono sample plays as mono whatever the caller says")
  t.eq({ st.voice.gainL, st.voice.gainR }, { 1, 0 })
  local one = audio:playSample(s, "mono", "other", 1, 0.5)
  t.eq(tonumber(one.voice.type), 0)
  local out = ffi.new("float[8]")
  C.brxAudioDeviceMix(audio.handle, out, 4) -- the one-shot voice ends here
  audio:stopVoice(one) -- ended: nothing happens
  audio:stopVoice(nil)
  audio:stopVoice(v)
  audio:stopVoice(st)
  audio:stopVoice(wrong)
  t.ok(audio.handle.head == nil, "no voice left")
  audio:play()
  t.eq(audio.playing, true)
  audio:stop()
  t.eq(audio.playing, false)
  C.brxAudioDeviceFree(audio.handle)
  s:free()
  stereo:free()
end)

t.case("named samples come from resources and are cached per arguments", function()
  t.eq(Sample.named("no_such_sound"), nil)
  local a = Sample.named("kvo_version", "u8", 8000)
  t.ok(a ~= nil, "the build embeds kvo_version")
  t.ok(Sample.named("kvo_version", "u8", 8000) == a, "cached")
  local b = Sample.named("kvo_version", "u8")
  t.ok(b ~= a, "another key")
  t.eq(a.frequency, 8000)
  a:free()
  b:free()
  local c = Sample.named("kvo_version", "u8", 8000)
  t.ok(c ~= a and c.handle ~= nil, "made afresh after free")
  c:free()
end)

-- A named sample left in the cache (a disk panel's insert sound) is freed when the script state closes: a
-- program that plays one and ends leaks nothing (under the sanitizer build a leak ends the child with an error).
t.case("named samples are freed when the script state closes", function()
  local exe = "./kvolua"
  if not io.open(exe) then t.skip("no ./kvolua in the working folder") end
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local f = assert(io.open(dir .. "/named.lua", "w"))
  f:write('local s = require("brx.audio.sample").named("kvo_audio_devices_diskdrive_insert", "float", 44100)\n',
    'assert(s and s.handle ~= nil)\n')
  f:close()
  local ok = os.execute(("ASAN_OPTIONS=detect_leaks=1 %s '%s/named.lua' >/dev/null 2>&1"):format(exe, dir))
  t.ok(ok == 0 or ok == true, "the child ended cleanly")
end)
