/*
 * Defines the script that gives the page window.__vexoBridge, whose post() reaches the native
 * handler and whose onmessage receives delivered messages.
 */
#include "shell/gtk/page_bridge.hpp"

namespace vexo::shell::gtk {

const char* const bridge_script = R"JS((() => {
  if (window.__vexoBridge) return;
  const channel = window.webkit.messageHandlers.vexo;
  const bridge = {
    post(text) {
      channel.postMessage(String(text));
    },
    onmessage: null,
  };
  Object.defineProperty(window, "__vexoBridge", { value: bridge });
})();
)JS";

}  // namespace vexo::shell::gtk
