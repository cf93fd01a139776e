-- The frame rate the application thread's frame loop reports in the global `fps`: the number of frames in which
-- at least one window was drawn during the last whole second. The value holds until a full second has passed.
--
--   local rate = FrameRate.new()
--   fps = rate:tick(dt)                 -- every frame, with the seconds since the previous one
--   if drewSomething then rate:drawn() end
local FrameRate = {}
FrameRate.__index = FrameRate

function FrameRate.new() return setmetatable({ second = 0, frames = 0, fps = 0 }, FrameRate) end

function FrameRate:tick(dt)
  self.second = self.second + dt
  if self.second > 1 then
    self.second = self.second - 1
    self.fps = self.frames
    self.frames = 0
  end
  return self.fps
end

function FrameRate:drawn() self.frames = self.frames + 1 end

return FrameRate
