#include "shell/gtk/page_bridge.hpp"

namespace vexo::shell::gtk {

const char* const bridge_script = R"JS((() => {
  if (window.vexoShell) return;
  const channel = window.webkit.messageHandlers.vexo;
  const pending = new Map();
  const listeners = new Map();
  const resizeHandlers = new Set();
  let nextId = 1;

  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      channel.postMessage(JSON.stringify({ id, cmd, args }));
    });

  const call = (handlers, payload) => {
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const receive = (message) => {
    if ("id" in message) {
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      if ("err" in message) waiting.reject(message.err);
      else waiting.resolve(message.ok);
    } else if ("event" in message) {
      const handlers = listeners.get(message.event);
      if (handlers) call(handlers, message.payload);
    } else if (message.window === "resized") {
      call(resizeHandlers, message.payload);
    }
  };

  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    return Promise.resolve(() => {
      listeners.get(event).delete(entry);
    });
  };

  const windowOps = Object.freeze({
    minimize: () => invoke("plugin:window|minimize"),
    toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
    isMaximized: () => invoke("plugin:window|is_maximized"),
    onResized: (handler) => {
      const entry = (size) => handler(size);
      resizeHandlers.add(entry);
      return Promise.resolve(() => {
        resizeHandlers.delete(entry);
      });
    },
  });

  document.addEventListener(
    "mousedown",
    (event) => {
      if (event.button !== 0 || !(event.target instanceof Element)) return;
      const region = event.target.closest("[data-vexo-drag-region]");
      if (!region) return;
      const control = event.target.closest("button, a, input, select, textarea, [contenteditable]");
      if (control && region.contains(control)) return;
      event.preventDefault();
      invoke(event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging");
    },
    true,
  );

  Object.defineProperty(window, "vexoShell", {
    value: Object.freeze({ invoke, listen, window: windowOps, receive }),
  });
})();
)JS";

}  // namespace vexo::shell::gtk
