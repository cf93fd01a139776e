// The emulation window in steady state: "-b zx48k", "-b zx+3", "-b cpc6128" and "-b cpc6128plus" through the
// program's own boot path in a 1280 x 720 window with the plain picture (-noshader), and "-b zx48k" with the CRT
// picture of the default preset in its monitor at 1280 x 720 and 1920 x 1080, with the null audio back end,
// each idle at its start-up screen. Prints, per run, the time from the process start to the first drawn frame, the application thread's CPU
// time per drawn frame, the drawn and emulated frames per second and the CPU time of the whole process (every
// thread: emulation, drawing, the GL driver's) per emulated second, also in cores; the CRT runs also the time
// from Alt+1's command to the first frame that shows the video panel. "-b zx128k" runs with the chrome shown and
// the audio panel open (meters, mixer strips, visualiser) from a second after its first frame, and prints the time
// from Alt+2's command to the first frame that shows that panel; a second "-b zx128k" run does the same with the
// devices panel (Alt+3). A "-b zx48k" run loads a long tape with the deck panel shown (reels turning, counter
// moving): the time from the "tape" media button to the first frame that shows the deck, then the same figures
// while the tape plays. "-b smsntsc" runs a homebrew game of the shared test material dropped on the window at its
// first frame (skipped without it); "-b hx10" runs the MSX on C-BIOS with the plain picture. A "-b zx48k" run opens
// a memory window over the whole 64 KB of the running machine and scrolls it one row per frame: the time from
// memWindow to the window's first drawn frame, then the application thread's time per drawn frame of that window;
// a last one times a listing of 65536 instructions and opens the CPU window (to its first drawn frame, then the
// application thread per drawn frame of that window); another opens a monitor window showing Raster & Previous on
// the running machine (to its first drawn frame, then the application thread per drawn frame of that window,
// which refreshes at every emulated frame). A "-b cpc6128" run adds the X-Mem at its first frame and shows its
// panel and ROM sheet (32 slot rows): the application thread per drawn frame with the sheet shown. "-b zx48k" runs
// with the drop-down terminal at full height while "mem 0 #4000" prints into it, again and again: the application
// thread's time per drawn frame, then the time from terminalWindow to the terminal window's first drawn frame.
// "-b zxuno" runs the ZX-Uno with the test firmware (its boot ROM assembled with pasmo, a flash holding the shared
// 48K ROM) at 3.5 and at 28 MHz (skipped without them). Each run has its own process on the display it is given
// (bench/run.sh gives it a private server).
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/runtime.h"

namespace {

// Runs on the application thread of the program's boot scripts (GUI test mode: the main module is this file).
const char *kScript = R"LUA(
local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } kvoBenchTime;
int clock_gettime(int clock, kvoBenchTime *t);
int setenv(const char *name, const char *value, int overwrite);
]]
local C = ffi.C
require("brx.interfaces.render.context")
local ts = ffi.new("kvoBenchTime")
local function clock(id)
  C.clock_gettime(id, ts)
  return tonumber(ts.tv_sec) + tonumber(ts.tv_nsec) * 1e-9
end
local MONO, PROCESS, THREAD = 1, 2, 3
local id, home, t0 = arg[2], arg[3], tonumber(arg[4])
local crt, ww, wh = arg[5] == "crt", tonumber(arg[6]), tonumber(arg[7])
-- the side panel a run opens a second after its first frame: key, panel field, title
local side = ({ audio = { "2", "audioPanel", "audio panel" }, devices = { "3", "devicesPanel", "devices panel" } })[arg[5]]
local audio = side ~= nil
local tape = arg[5] == "tape"
local cart, game = arg[5] == "cart", arg[8]
local xmem = arg[5] == "xmem"
-- a debugger window opened after the first frame: its maker and how it moves every frame
local debugWin = ({ mem = "memory window", z80 = "CPU window", monitor = "monitor window (Raster & Previous)" })[arg[5]]
-- the debugger panel (Alt+D's action) or the workspace with four panels, opened after the first frame
local debugView = ({ debugger = "debugger panel", workspace = "debugger workspace with four panels" })[arg[5]]
local dvAsked, dvShown
-- the drop-down terminal printing, then the terminal window
local shell = arg[5] == "terminal"
local shellAsked, twAsked, twShown = false, nil, nil
-- the ZX-Uno with the test firmware (arg[8]: the boot ROM, arg[9]: the flash), at 3.5 MHz or (three speed steps
-- up) 28 MHz
local uno = arg[5] == "uno" or arg[5] == "uno28"
if uno then
  local Data = require("lumo.data")
  local function file(p)
    local fh = assert(io.open(p, "rb"))
    local d = Data.new(fh:read("*a"))
    fh:close()
    return d
  end
  local boot, flash = file(arg[8]), file(arg[9])
  require("kvo.machine.zxspectrum.zxuno").firmware = function() return boot, flash end
end
C.setenv("HOME", home, 1)
C.setenv("XDG_DATA_HOME", home .. "/.local/share", 1)
C.setenv("KVO_AUDIO_DRIVER", "null", 1)
local lson = require("lumo.data.lson")
local settings = require("kvo.settings")
local f = assert(settings.folder())
local out = assert(io.open(f.options, "w"))
out:write(lson.encode({ boot = { w = ww, h = wh, x = 0, y = 0 } }))
out:close()
local startup = require("kvo.startup")
startup.globals()
noShader = not crt

local firstDraw, drawn, stats = nil, 0, nil
local panelAsked, panelShown
local audioAsked, audioShown
local m, win = startup.boot(id, function(machine, callback)
  return require("kvo.controller.emulation").window(machine, callback)
end)
if not m then os.exit(1) end
local draw = win.draw
function win:draw(...)
  local r = draw(self, ...)
  drawn = drawn + 1
  if not firstDraw then firstDraw = clock(MONO) end
  local p = self.controller.panel
  if panelAsked and not panelShown and p and p.color.a > 0 then panelShown = clock(MONO) end
  if dvAsked and not dvShown then
    local c = self.controller
    if arg[5] == "debugger" and p and p == c.debuggerPanel and p.color.a > 0 or arg[5] == "workspace"
        and c.debugger2 and c.debugger2.parent then
      dvShown = clock(MONO)
    end
  end
  if audioAsked and not audioShown and p and p == self.controller[side[2]] and p.color.a > 0 then
    audioShown = clock(MONO)
  end
  return r
end
local ctl = win.controller
local update = ctl.update
local warm, span = 2, 5
local deckAsked, deckShown = false, nil
local dw, dwAsked, dwShown, dwDrawn, listing = nil, nil, nil, 0, nil
-- Opens the run's debugger window and counts its drawn frames.
local function openDebugWindow(self)
  local Address = require("kvo.command.util.address")
  if arg[5] == "mem" then
    dw = self:memWindow(Address.new("cpu:0"))
    dw:lengthEntered("65536")
  elseif arg[5] == "z80" then
    -- the Disassembly View's first listing: 65536 instructions from cpu:0
    local c0 = clock(THREAD)
    local list = require("kvo.view.device.cpu.z80.disassembler").new { left = 0, top = 0, w = 400, h = 600,
      textSize = 16, data = { machine = m, address = { block = "cpu", address = 0 }, n = 65536 } }
    list:layout(400, 600)
    listing = clock(THREAD) - c0
    dw = self:z80Window()
  elseif arg[5] == "monitor" then
    dw = self:debugMonitor(require("kvo.layers.emulation.debugMonitor").viewList(m))
    dw.monitor:select(3)
  end
  local wdraw = dw.window.draw
  function dw.window:draw(...)
    local r = wdraw(self, ...)
    dwDrawn = dwDrawn + 1
    if not dwShown then dwShown = clock(MONO) end
    return r
  end
end
-- One row further every frame (back to the top at the end).
local function moveDebugWindow()
  local e = dw.editor
  if not e then return end
  local last = math.max(e.content.h - e.h, 1)
  e.content.y = (e.content.y + e.itemHeight) % last
  e:placeRows()
end
local P = "kvo.layers.panels.debugger."
-- the workspace's layout: registers | disassembly over memory | terminal
local FOUR = { splitted = true, mode = "horizontal", point = 0.3, one = { class = P .. "z80regs" },
  two = { splitted = true, mode = "vertical", point = 0.5, one = { class = P .. "z80dis" },
    two = { splitted = true, mode = "horizontal", point = 0.5, one = { class = P .. "mem" }, two = { class = P .. "terminal" } } } }
function ctl:update(dt, fps)
  local now = clock(MONO)
  if debugView and firstDraw and not dvAsked then
    dvAsked = now
    if arg[5] == "debugger" then
      self:cmdAction("debug")
    else
      m.debuggerSnap = FOUR
      self:openDebugger()
    end
  elseif debugView and dvShown and not self.dvWarm then
    self.dvWarm = true
    firstDraw, warm = now, 1
  end
  if debugWin and firstDraw and not dwAsked then
    dwAsked = clock(MONO)
    openDebugWindow(self)
  elseif debugWin and dwShown then
    moveDebugWindow()
    if not stats and warm > 1 then firstDraw, warm = now, 0.5 end
  end
  if audio and firstDraw and not audioAsked and now - firstDraw > 1 then
    self.barPin = true
    self:animateIn()
    audioAsked = now
    self:cmdAction(self.keyCommands[side[1]])
  end
  if xmem and firstDraw and not self.xmemAdded then
    local name = "kvo.machine.amstradcpc.devices.mem.xmem"
    require("kvo.classes").register("device", name)
    self.xmemAdded = true
    self:addDevice(require(name).new { controller = self })
    self:cmdAction("roms")
    m.devices[1].panel:showRoms()
    firstDraw, warm = now, 1.5
  end
  if cart and firstDraw and not self.cartDropped then
    self.cartDropped = true
    self:dropFiles({ game })
  end
  if tape and firstDraw and not deckAsked then
    -- a tape of 40 data blocks of 6 KB (about 9 minutes), dropped on the window; the deck from its button
    local TAP = require("kvo.devices.storage.tape.formats.tap")
    local parts = {}
    for i = 1, 40 do parts[i] = TAP.rawBlock("\255" .. string.rep(string.char(i), 6144)) end
    local path = home .. "/long.tap"
    local tf = assert(io.open(path, "wb"))
    tf:write(table.concat(parts))
    tf:close()
    deckAsked = true
    self:dropFiles({ path })
    panelAsked = clock(MONO)
    self:cmdAction("tape")
  elseif tape and deckAsked and not deckShown and panelShown then
    deckShown = panelShown - panelAsked
    panelShown, panelAsked = nil, nil
    m.tapePanel:play()
    firstDraw, warm = now, 0.5
  end
  if shell and firstDraw and not shellAsked and now - firstDraw > 1 then
    -- the drop-down terminal at full height (three presses of its key)
    shellAsked = true
    for _ = 1, 3 do self:cmdAction("terminal") end
    warm = now - firstDraw + 0.5
  end
  if shell and shellAsked and self.cmdM and not self.cmdM.thread and not twAsked then
    self.cmdM:parse("mem 0 #4000", false, self.terminal.terminal)
  end
  if shell and twShown then
    print(string.format("  terminalWindow to its first drawn frame: %.0f ms (target under 300 ms)",
      (twShown - twAsked) * 1000))
    twShown = nil
    self.window:close()
    return true
  end
  if uno and arg[5] == "uno28" and firstDraw and not self.unoFast then
    self.unoFast = true
    for _ = 1, 3 do m:toggleFreq() end
  end
  if shell and not shellAsked then
    -- (waits for the terminal)
  elseif tape and not deckShown or debugWin and not dwShown or debugView and not self.dvWarm then
    -- (waits for the deck or the debugger window)
  elseif firstDraw and not stats and now - firstDraw > warm then
    stats = { t = now, thread = clock(THREAD), process = clock(PROCESS), drawn = drawn, dwDrawn = dwDrawn,
      frames = tonumber(m:frame()) }
  elseif stats and now - stats.t > span then
    local wall = now - stats.t
    local frames = tonumber(m:frame()) - stats.frames
    local draws = drawn - stats.drawn
    if debugWin then draws = dwDrawn - stats.dwDrawn end
    local emuSeconds = frames / m:framesSec()
    print(string.format("%s (%s), window %d x %d, %s:", id, m.description or "", self.window.w, self.window.h,
      crt and "CRT picture, default preset" or audio and ("plain picture, chrome and " .. side[3])
      or tape and "plain picture, loading a tape with the deck shown"
      or cart and "plain picture, a homebrew game dropped at the first frame"
      or xmem and "plain picture, the X-Mem's panel and ROM sheet shown"
      or debugWin and ("plain picture and a " .. debugWin .. " moving every frame")
      or debugView and ("the " .. debugView .. ", running")
      or shell and "plain picture, the drop-down terminal at full height printing mem 0 #4000"
      or uno and string.format("plain picture, %g MHz", m:cpufreq()) or "plain picture"))
    if tape then
      print(string.format("  media button to the first frame with the deck: %.0f ms (target under 300 ms)",
        deckShown * 1000))
      print(string.format("  the deck's counter at %.1f, the reels %s", m.tapePanel:counterReading(),
        m.tapePanel.running and "turning" or "still"))
    elseif debugWin then
      print(string.format("  opening the %s to its first drawn frame: %.0f ms (target under 300 ms)", debugWin,
        (dwShown - dwAsked) * 1000))
      if listing then
        print(string.format("  a listing of 65536 instructions: %.0f ms (target under 100 ms)", listing * 1000))
      end
    elseif debugView then
      print(string.format("  %s to the first drawn frame with the %s: %.0f ms (target under 300 ms)",
        arg[5] == "debugger" and "Alt+D" or "openDebugger", debugView, (dvShown - dvAsked) * 1000))
    elseif not xmem then
      print(string.format("  launch to the first drawn frame: %.0f ms (target under 300 ms)", (firstDraw - t0) * 1000))
    end
    if audioShown then
      print(string.format("  Alt+%s to the first frame with the %s: %.0f ms (target under 300 ms)", side[1], side[3],
        (audioShown - audioAsked) * 1000))
    end
    print(string.format("  application thread: %.2f ms per drawn frame%s (target under 2 ms)",
      (clock(THREAD) - stats.thread) * 1000 / math.max(draws, 1), debugWin and (" of the " .. debugWin) or ""))
    print(string.format("  drawn %.1f fps, emulated %.1f fps (target %d)", draws / wall, frames / wall, m:framesSec()))
    local cpu = (clock(PROCESS) - stats.process) / emuSeconds
    print(string.format("  whole process, idle: %.0f ms CPU per emulated second = %.2f cores (target under 0.5 on %s)",
      cpu * 1000, cpu, ffi.string(C.brxRenderRenderer())))
    stats.t = math.huge
    if shell then
      twAsked = clock(MONO)
      local tw = self:terminalWindow()
      local twin = tw.window
      local twDraw = twin.draw
      function twin:draw(...)
        local r = twDraw(self, ...)
        if not twShown then twShown = clock(MONO) end
        return r
      end
      return update(self, dt, fps)
    end
    if not crt then
      -- closing the window stops the machine and its sound and ends the program
      self.window:close()
      return true
    end
    panelAsked = clock(MONO)
    self:cmdAction(self.keyCommands["1"])
  elseif panelShown then
    print(string.format("  Alt+1 to the first frame with the video panel: %.0f ms (target under 300 ms)",
      (panelShown - panelAsked) * 1000))
    panelShown = nil
    self.window:close()
    return true
  end
  return update(self, dt, fps)
end
)LUA";

// The ZX-Uno's test firmware in `dir`: the boot ROM (tests' zxunoboot.asm assembled with pasmo, 8 KB) and a 4 MB
// flash image holding the shared 48K ROM, the rest erased. False (and why) when pasmo or the ROM is missing.
bool unoFirmware(const std::string &dir, std::string &boot, std::string &flash, std::string &why) {
    boot = dir + "/unoboot.bin";
    flash = dir + "/unoflash.bin";
    const std::string asmFile = KVO_SOURCE_DIR "/tests/native/machines/programs/zxunoboot.asm";
    const std::string cmd = "pasmo --bin '" + asmFile + "' '" + boot + "' >/dev/null 2>&1";
    if (access("/usr/bin/pasmo", X_OK) != 0 || system(cmd.c_str()) != 0) {
        why = "pasmo is not installed";
        return false;
    }
    if (truncate(boot.c_str(), 8192) != 0) {
        why = "cannot pad the boot ROM";
        return false;
    }
    FILE *r = fopen(KVO_SHARED_DIR "/firmware/spectrum/48.rom", "rb");
    if (!r) {
        why = "no 48K ROM under the shared firmware folder";
        return false;
    }
    std::string img(4194304, '\xFF');
    const size_t n = fread(&img[0], 1, 16384, r);
    fclose(r);
    FILE *w = fopen(flash.c_str(), "wb");
    const bool ok = n == 16384 && w && fwrite(img.data(), 1, img.size(), w) == img.size();
    if (w) fclose(w);
    if (!ok) why = "cannot write the flash image";
    return ok;
}

double monotonic() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

}  // namespace

// With an argument, only the runs of that kind ("plain", "crt", "audio", "devices", "tape", "mem"...).
int main(int argc, char **argv) {
    char dir[] = "/tmp/kvo-bench-emu-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("bench_emuwindow: mkdtemp");
        return 1;
    }
    std::string script = std::string(dir) + "/emuwindow.lua";
    FILE *f = fopen(script.c_str(), "w");
    if (!f) return 1;
    fputs(kScript, f);
    fclose(f);
    int failures = 0;
    struct Run {
        const char *id, *picture, *w, *h;
    };
    const Run runs[] = {{"zx48k", "plain", "1280", "720"},
                        {"zx+3", "plain", "1280", "720"},
                        {"cpc6128", "plain", "1280", "720"},
                        {"cpc6128plus", "plain", "1280", "720"},
                        {"cpc6128", "xmem", "1280", "720"},
                        {"zx128k", "audio", "1280", "720"},
                        {"zx128k", "devices", "1280", "720"},
                        {"zx48k", "crt", "1280", "720"},
                        {"zx48k", "crt", "1920", "1080"},
                        {"zx48k", "tape", "1280", "720"},
                        {"smsntsc", "cart", "1280", "720"},
                        {"hx10", "plain", "1280", "720"},
                        {"zx48k", "mem", "1280", "720"},
                        {"zx48k", "z80", "1280", "720"},
                        {"zx48k", "monitor", "1280", "720"},
                        {"zx48k", "debugger", "1280", "720"},
                        {"zx48k", "workspace", "1280", "720"},
                        {"zx48k", "terminal", "1280", "720"},
                        {"zxuno", "uno", "1280", "720"},
                        {"zxuno", "uno28", "1280", "720"}};
    const std::string game = KVO_SHARED_DIR "/testdata/media/sms-cartridge/blockhead.sms";
    std::string unoBoot, unoFlash, unoWhy;
    const bool uno = unoFirmware(dir, unoBoot, unoFlash, unoWhy);
    for (const Run &run : runs) {
        if (argc > 1 && std::string(argv[1]) != run.picture) continue;
        const char *id = run.id;
        if (!strcmp(run.picture, "cart") && access(game.c_str(), R_OK) != 0) {
            printf("%s: skipped (no homebrew game at %s)\n", id, game.c_str());
            continue;
        }
        const bool isUno = !strncmp(run.picture, "uno", 3);
        if (isUno && !uno) {
            printf("%s: skipped (no test firmware: %s)\n", id, unoWhy.c_str());
            continue;
        }
        std::string home = std::string(dir) + "/" + id + "-" + run.picture + "-" + run.w;
        mkdir(home.c_str(), 0700);
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            char t0[32];
            snprintf(t0, sizeof t0, "%.6f", monotonic());
            char *args[] = {argv[0], (char *)script.c_str(), (char *)id, (char *)home.c_str(), t0,
                            (char *)run.picture, (char *)run.w, (char *)run.h,
                            (char *)(isUno ? unoBoot.c_str() : game.c_str()), (char *)unoFlash.c_str(), nullptr};
            int rc = kvoProcessMain(10, args, "");
            fflush(stdout);
            _exit(rc);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "bench_emuwindow: %s failed (status %d)\n", id, status);
            failures++;
        }
    }
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "bench_emuwindow: cannot remove %s\n", dir);
    return failures ? 1 : 0;
}
