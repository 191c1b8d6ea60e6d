// Events to the page: serialised on the sender's thread, carried by the event
// channel and delivered on the main loop, a batch at a time, to every web view
// that listens for them.
#include <malloc.h>

#include "shell/shell_state.h"

namespace vantorel {

namespace {

constexpr size_t trim_after_bytes = 16u << 20;

gboolean run_event_turn(gpointer shell);

// Always through a new source, never inline: a turn that ends inside another
// one must not recurse.
void schedule_event_turn(Shell& shell) { g_idle_add_full(G_PRIORITY_DEFAULT, run_event_turn, &shell, nullptr); }

// One turn's calls into the pages; the next turn waits until every one ran.
struct TurnInDelivery {
  Shell* shell = nullptr;
  int calls_left = 0;
};

void on_batch_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  g_clear_error(&error);
  auto* turn = static_cast<TurnInDelivery*>(data);
  if (--turn->calls_left > 0) return;
  Shell* shell = turn->shell;
  delete turn;
  shell->events->turn_done();
}

// A JavaScript string literal of the text, in single quotes: JSON texts are
// full of double quotes, and a literal without escapes is the quickest for the
// page to read. Backslash, quote, line ends and the other control characters
// are escaped, so nothing inside can leave the literal.
std::string string_literal(const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string literal;
  literal.reserve(text.size() + text.size() / 16 + 2);
  literal += '\'';
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '\'') {
      literal += '\\';
      literal += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      literal += "\\x";
      literal += hex[c >> 4];
      literal += hex[c & 0xf];
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 and U+2029, line ends to older readers of script
      literal += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      literal += static_cast<char>(c);
    }
  }
  literal += '\'';
  return literal;
}

// Hands every view the events of the batch it listens for, in one call per
// view; the page still gives each event to its listeners on its own. The call
// is script text with two string literals: the names, one line each (event
// names are plain words, checked where they are listened for), and a JSON
// array of the payloads. A string literal costs the page next to nothing to
// read and the array one JSON parse, where literals of objects in the script
// would cost it a compile of every one. As text, nothing of the batch becomes
// a value on this process's own script heap, where a large line would linger.
// Answers the number of calls started.
int deliver_batch(Shell& shell, const std::vector<ChannelEvent>& events, TurnInDelivery* turn) {
  int started = 0;
  for (auto& [view, names] : shell.listeners) {
    std::string event_names, payloads = "[";
    size_t count = 0;
    for (const ChannelEvent& event : events) {
      auto found = names.find(event.name);
      if (found == names.end() || found->second.empty()) continue;
      if (count++ > 0) {
        event_names += '\n';
        payloads += ',';
      }
      event_names += event.name;
      payloads += event.payload_json;
    }
    if (count == 0) continue;
    payloads += ']';
    std::string script =
        "__VANTOREL_IPC__.__deliverBatch(" + string_literal(event_names) + "," + string_literal(payloads) + ")";
    turn->calls_left += 1;
    ++started;
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_batch_delivered, turn);
  }
  return started;
}

gboolean run_event_turn(gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  ChannelTurn turn = shell.events->take_turn();
  if (turn.idle) {
    // Idle again. After a large output the freed buffers go back to the
    // system; the allocator would otherwise keep them for good.
    if (turn.carried_bytes >= trim_after_bytes) malloc_trim(0);
    return G_SOURCE_REMOVE;
  }
  for (auto& answer : turn.answers) answer();
  if (turn.events.empty()) return G_SOURCE_REMOVE;
  auto* delivery = new TurnInDelivery{&shell, 0};
  if (deliver_batch(shell, turn.events, delivery) == 0) {
    delete delivery;
    shell.events->turn_done();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

std::unique_ptr<EventChannel> make_event_channel(Shell& shell) {
  Shell* owner = &shell;
  return std::make_unique<EventChannel>(EventChannel::Limits{}, [owner] { schedule_event_turn(*owner); });
}

void emit_event(Shell& shell, const std::string& name, const Json& payload) {
  // Serialised once, here, on the caller's thread.
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The main thread never waits for room; an engine's reader thread does.
  shell.events->push_event(ChannelEvent{name, std::move(text)}, !on_main_thread());
}

EmitFn event_emitter(Shell& shell) {
  Shell* owner = &shell;
  return [owner](const std::string& name, const Json& payload) { emit_event(*owner, name, payload); };
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

}  // namespace vantorel
