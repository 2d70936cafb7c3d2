// The Secret Service through libsecret, each call bounded in time: the asynchronous
// calls run on a private main context, which this thread iterates until the reply or
// the deadline; at the deadline the call is cancelled (a prompt is dismissed) and, if
// it still has not settled after a short grace, abandoned.
#include "platform/linux/secret_module.h"

#include <libsecret/secret.h>

#include <cstring>

namespace {

// How long a cancelled call may take to settle before it is left behind.
constexpr int kGraceMs = 500;

const SecretSchema* KadrixSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "org.brenmoor.Kadrix.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The context every call of the module runs on; created once, never freed.
GMainContext* CallContext() {
  static GMainContext* context = g_main_context_new();
  return context;
}

// One call in flight. Held by the waiter and by the completion callback; the last to
// let go frees it, so a call abandoned at its deadline is still safe to complete.
struct Call {
  int holders = 2;
  bool done = false;
  bool stored = false;
  gchar* password = nullptr;
};

void Release(Call* call) {
  if (--call->holders > 0) return;
  if (call->password) secret_password_free(call->password);
  delete call;
}

gboolean SetFlag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Iterates the call context until `call` is done or `ms` have passed.
void RunUntil(const Call* call, int ms) {
  GMainContext* context = CallContext();
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(ms > 0 ? ms : 0));
  g_source_set_callback(timer, SetFlag, &expired, nullptr);
  g_source_attach(timer, context);
  while (!call->done && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

// Waits for `call` at most `ms`, then cancels it and grants it a short grace.
bool Wait(const Call* call, GCancellable* cancel, int ms) {
  RunUntil(call, ms);
  if (!call->done) {
    g_cancellable_cancel(cancel);
    RunUntil(call, kGraceMs);
  }
  return call->done;
}

void StoreDone(GObject*, GAsyncResult* result, gpointer data) {
  Call* call = static_cast<Call*>(data);
  GError* error = nullptr;
  call->stored = secret_password_store_finish(result, &error);
  if (error) g_error_free(error);
  call->done = true;
  Release(call);
}

void LookupDone(GObject*, GAsyncResult* result, gpointer data) {
  Call* call = static_cast<Call*>(data);
  GError* error = nullptr;
  call->password = secret_password_lookup_finish(result, &error);
  if (error) g_error_free(error);
  call->done = true;
  Release(call);
}

// Runs `start(cancel, call)` on the call context and waits for it at most `ms`.
template <typename Start>
Call* Run(int ms, Start start) {
  GMainContext* context = CallContext();
  g_main_context_push_thread_default(context);
  Call* call = new Call;
  GCancellable* cancel = g_cancellable_new();
  start(cancel, call);
  Wait(call, cancel, ms);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  return call;
}

}  // namespace

extern "C" int kadrix_secret_store(const char* name, const char* label, const char* password,
                                   int timeout_ms) {
  if (timeout_ms <= 0) return 0;
  Call* call = Run(timeout_ms, [&](GCancellable* cancel, Call* c) {
    secret_password_store(KadrixSchema(), SECRET_COLLECTION_DEFAULT, label, password, cancel,
                          StoreDone, c, "application", "Kadrix", "name", name, nullptr);
  });
  const bool stored = call->done && call->stored;
  Release(call);
  return stored ? 1 : 0;
}

extern "C" int kadrix_secret_lookup(const char* name, int timeout_ms, char** password) {
  *password = nullptr;
  if (timeout_ms <= 0) return 0;
  Call* call = Run(timeout_ms, [&](GCancellable* cancel, Call* c) {
    secret_password_lookup(KadrixSchema(), cancel, LookupDone, c, "application", "Kadrix", "name",
                           name, nullptr);
  });
  if (call->done && call->password) {
    *password = call->password;  // handed over, freed by kadrix_secret_free
    call->password = nullptr;
  }
  Release(call);
  return *password ? 1 : 0;
}

extern "C" void kadrix_secret_free(char* password) {
  if (password) secret_password_free(password);
}
