-- The sheets' moving background: an effect view of the built-in shader "kvo_shader_effects_mainEffect" whose
-- uniform `time` is the timer's time modulo an hour.
--
--   local fx = MainEffect.new { left = 0, top = 0, right = 0, bottom = 0, color = "#afff" }
--   sheet:add(fx); fx:play()
local View = require("brx.view")
local Effect = require("brx.view.effect")
local Shader = require("brx.render.shader")
local Timer = require("brx.timer")

local MainEffect = Effect:derive("kvo.view.mainEffect")
local I = MainEffect.instances

MainEffect.resource = "kvo_shader_effects_mainEffect"

-- The clock the waves follow (seconds); tests that compare pictures hold it still.
MainEffect.time = Timer.time

local function setTime(_, render) render:setUniformFloat("time", MainEffect.time() % 3600) end

-- The shader is compiled at the first draw, when a GL context is current.
function I:init(options)
  return View.instances.init(self, options)
end

function I:render(r)
  if not self.shader then
    local shader = Shader.fromResource(MainEffect.resource, "fragment")
    shader.use = setTime
    self.shader = shader
  end
  Effect.instances.render(self, r)
end

return MainEffect
