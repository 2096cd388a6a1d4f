// libsecret first: GLib's headers use names that Qt's keywords would turn into macros.
#include <libsecret/secret.h>

#include "gui/platform/SecretStore.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// A store that takes longer is locked behind a prompt or hung: the dialog goes on without it.
constexpr std::chrono::seconds kStoreWait{5};

const SecretSchema* OnvifSchema() {
  static const SecretSchema schema = {
      "org.telvio.telvio.OnvifPassword",
      SECRET_SCHEMA_NONE,
      {{"site", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Without a session bus GLib would try to start one of its own: there is no store then.
bool SessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat status {};
  const std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Runs one blocking libsecret call on a thread of its own and waits for it kStoreWait at most;
// then it is cancelled, which ends it. `call` returns the error text, empty on success.
std::string RunBounded(const std::function<std::string(GCancellable*)>& call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::string error;
  std::thread worker([&] {
    std::string result = call(cancellable);
    const std::lock_guard<std::mutex> lock(mutex);
    error = std::move(result);
    finished = true;
    done.notify_one();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, kStoreWait, [&] { return finished; })) {
      g_cancellable_cancel(cancellable);
    }
  }
  worker.join();
  g_object_unref(cancellable);
  return error;
}

std::string TakeError(GError* error) {
  if (error == nullptr) return std::string();
  std::string text = error->message != nullptr ? error->message : "failed";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    text = "no answer in " + std::to_string(kStoreWait.count()) + " s";
  }
  g_error_free(error);
  return text.empty() ? std::string("failed") : text;
}

}  // namespace

std::optional<onvif::Secret> LookupOnvifPassword(const std::string& site,
                                                 const std::string& user) {
  if (!SessionBusNamed()) return std::nullopt;
  std::optional<onvif::Secret> found;
  const std::string error = RunBounded([&](GCancellable* cancellable) {
    GError* failure = nullptr;
    // Kept out of swap by libsecret, and wiped by secret_password_free.
    gchar* password = secret_password_lookup_nonpageable_sync(
        OnvifSchema(), cancellable, &failure, "site", site.c_str(), "user", user.c_str(),
        nullptr);
    if (password != nullptr) {
      found.emplace(std::string(password));
      secret_password_free(password);
    }
    return TakeError(failure);
  });
  if (!error.empty()) found.reset();
  return found;
}

bool StoreOnvifPassword(const std::string& site, const std::string& user,
                        const onvif::Secret& password) {
  if (!SessionBusNamed()) {
    std::cerr << "telvio: the password for " << user << " at " << site
              << " is not saved: no desktop session bus for a secret store\n";
    return false;
  }
  const QByteArrayView view = password.View();
  std::string text(view.data(), static_cast<std::size_t>(view.size()));
  // The label names the site and the user only.
  const std::string label = "Telvio ONVIF password of " + user + " at " + site;
  const std::string error = RunBounded([&](GCancellable* cancellable) {
    GError* failure = nullptr;
    secret_password_store_sync(OnvifSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                               text.c_str(), cancellable, &failure, "site", site.c_str(),
                               "user", user.c_str(), nullptr);
    return TakeError(failure);
  });
  onvif::WipeBytes(text.data(), text.size());
  if (error.empty()) return true;
  std::cerr << "telvio: the password for " << user << " at " << site
            << " is not saved in the desktop's secret store: " << error << "\n";
  return false;
}

bool ClearOnvifPassword(const std::string& site, const std::string& user) {
  if (!SessionBusNamed()) {
    std::cerr << "telvio: the saved password for " << user << " at " << site
              << " is not removed: no desktop session bus for a secret store\n";
    return false;
  }
  const std::string error = RunBounded([&](GCancellable* cancellable) {
    GError* failure = nullptr;
    secret_password_clear_sync(OnvifSchema(), cancellable, &failure, "site", site.c_str(),
                               "user", user.c_str(), nullptr);
    return TakeError(failure);
  });
  if (error.empty()) return true;
  std::cerr << "telvio: the saved password for " << user << " at " << site
            << " is not removed from the desktop's secret store: " << error << "\n";
  return false;
}

}  // namespace platform
