/*
 * Builds the page side of the command bridge and tells which addresses are the application's own
 * pages. `bridge_script` fills the key into a fixed script template and returns the text. That
 * script defines a frozen, non-configurable global whose `invoke` posts `{key, call}` to the
 * `vantorel` message handler and turns the answer envelope into a value or a rejected
 * `CommandError`. Its hidden `__deliverBatch` hands each event of a batch to every registered
 * listener, in order. The script returns at once when the global already exists, so a second
 * install leaves the first object in place.
 */
#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace vantorel {

// Installed before any page script runs. The key lives only in this closure;
// answers come back as {ok, value} or {ok: false, error, kind, subject?}. A
// failed call rejects with an Error whose message is the error text and
// whose `kind` says what failed; its text form is the error text alone.
std::string bridge_script(const std::string& key) {
  // The `@KEY@` marker occurs once in this template and is replaced below; the rest of the text
  // reaches the page unchanged.
  std::string script = R"JS((() => {
  if (window.__VANTOREL_IPC__) return;
  const key = @KEY@;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantorel;
  // Replaced, never changed in place, so a delivery needs no copy of its own.
  let listeners = [];
  const failure = (text, kind, subject) => {
    const error = new Error(String(text));
    error.name = "CommandError";
    error.kind = typeof kind === "string" ? kind : "internal";
    if (typeof subject === "string") error.subject = subject;
    error.toString = function () { return this.message; };
    return Promise.reject(error);
  };
  const ipc = {
    invoke(cmd, args) {
      if (!handler) return failure("the command bridge is not available", "internal");
      // The call travels as one JSON text, so the message itself is flat
      // whatever the arguments hold; the shell checks and parses the text.
      let call;
      try {
        call = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        return failure("invalid command payload: " + (error && error.message ? error.message : String(error)), "invalid_argument");
      }
      return handler.postMessage({ key, call }).then((answer) =>
        answer && answer.ok ? answer.value : answer ? failure(answer.error, answer.kind, answer.subject) : failure("no answer", "internal"));
    },
    onEvent(listener) {
      if (typeof listener === "function") listeners = [...listeners, listener];
    },
  };
  const deliver = (name, payload) => {
    for (const listener of listeners) {
      try { listener(name, payload); } catch (error) { console.error(error); }
    }
  };
  // Several events in one call from the shell: their names, one line each,
  // and a JSON array of their payloads, read in one parse. Each event still
  // reaches the listeners on its own, in order, with its payload as a value.
  Object.defineProperty(ipc, "__deliverBatch", {
    value(names, payloads) {
      const nameList = names.split("\n");
      let payloadList;
      try {
        payloadList = JSON.parse(payloads);
      } catch (error) {
        console.error("undeliverable events", error);
        return;
      }
      for (let i = 0; i < nameList.length; i++) deliver(nameList[i], payloadList[i]);
    },
  });
  Object.defineProperty(window, "__VANTOREL_IPC__", { value: Object.freeze(ipc), configurable: false, writable: false });
})();)JS";
  const std::string marker = "@KEY@";
  // The key is written as a JSON string, quotes and escapes included, which is also a JavaScript
  // string literal, so a key holding a quote or backslash cannot end the literal early: a key
  // `ab"c` becomes `const key = "ab\"c";`.
  script.replace(script.find(marker), marker.size(), nlohmann::json(key).dump());
  return script;
}

// Only addresses under the application's origin followed by a slash count. The slash keeps an
// origin that merely begins with the same text, such as one with a longer host name, from passing.
bool is_local_page(const std::string& uri) {
  const std::string prefix = std::string(app_origin) + "/";
  return uri.starts_with(prefix);
}

}  // namespace vantorel
