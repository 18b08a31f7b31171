// The browser engine's library, loaded when the first browser control
// needs it instead of by the dynamic loader at exec.
//
// The engine and the libraries it pulls in are about a hundred shared
// objects; loading and relocating them before main is most of a start's
// processor time, and the splash picture needs none of it. The program is
// therefore not linked against the engine: this table is filled from it
// with dlopen and dlsym on first use, and the backend calls the engine
// through it only. The headers still give every entry its exact type.
//
// Threads: the main thread only (as every toolkit call).
// Failures: Load returns nullptr when the library or one of its entries is
// missing; LoadFailure then says which, once, in the system's words.
// Include only from the web area's backend sources.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace qorv::platform::webkit_library {

// Every engine entry the backend uses, and no other.
#define QORV_WEBKIT_ENTRIES(X)                                         \
  X(webkit_user_content_manager_new)                                   \
  X(webkit_user_content_manager_register_script_message_handler_in_world) \
  X(webkit_user_content_manager_unregister_script_message_handler_in_world) \
  X(webkit_user_content_manager_add_script)                            \
  X(webkit_user_script_new_for_world)                                  \
  X(webkit_user_script_unref)                                          \
  X(webkit_web_view_new_with_user_content_manager)                     \
  X(webkit_web_view_load_uri)                                          \
  X(webkit_web_view_get_uri)                                           \
  X(webkit_web_view_stop_loading)                                      \
  X(webkit_web_view_terminate_web_process)                             \
  X(webkit_web_view_evaluate_javascript)                               \
  X(webkit_web_view_evaluate_javascript_finish)                        \
  X(webkit_javascript_result_get_js_value)                             \
  X(jsc_value_is_string)                                               \
  X(jsc_value_to_string)

struct Api {
#define QORV_WEBKIT_FIELD(name) decltype(&::name) name = nullptr;
  QORV_WEBKIT_ENTRIES(QORV_WEBKIT_FIELD)
#undef QORV_WEBKIT_FIELD
};

// The filled table, loading the library on the first call; the library
// stays loaded until the process ends.
const Api* Load();
const std::string& LoadFailure();

}  // namespace qorv::platform::webkit_library
