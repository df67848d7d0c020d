#include "tests/support/udisks_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/await.h"
#include "tests/support/spawn_process.h"

namespace test_support {

namespace {

constexpr char kService[] = "org.freedesktop.UDisks2";
constexpr char kMockInterface[] = "org.freedesktop.DBus.Mock";
// Ten seconds, written in microseconds, the unit sd_bus_call takes.
constexpr uint64_t kCallTimeoutUsec = 10 * 1000 * 1000;

void Check(int r, const sd_bus_error& error, const char* what) {
  // A failure that carries no error message, such as one from building the message, is reported as
  // "no answer".
  if (r >= 0) return;
  throw std::runtime_error(std::string("the disk service stand-in: ") + what + ": " +
                           (error.message != nullptr ? error.message : "no answer"));
}

// A JSON string of the test's own text (quotes, backslashes and control characters escaped).
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(ch));
      out += escaped;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string JsonTexts(const std::vector<std::string>& texts) {
  std::string out = "[";
  // Commas go only between items, so an empty list gives [].
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += JsonText(texts[i]);
  }
  out += ']';
  return out;
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

}  // namespace

UdisksPeer::UdisksPeer(const std::filesystem::path& dir)
    : dir_(dir), private_bus_(dir, PrivateBus::Kind::kSystem), bus_(private_bus_.bus()) {
  StartService();
}

void UdisksPeer::StartService(const std::vector<StandInVolume>& present) {
  StopService();
  std::string volumes;
  for (const StandInVolume& v : present) {
    // One JSON array per volume, with its fields in this fixed order, the same order as Add's
    // AddVolume arguments.
    const std::string fields[] = {JsonText(v.name),
                                  JsonText(v.label),
                                  JsonText(v.device),
                                  JsonTexts(v.mount_points),
                                  JsonText(v.usage),
                                  JsonBool(v.hint_system),
                                  JsonBool(v.hint_ignore),
                                  JsonBool(v.filesystem),
                                  JsonText(v.bus),
                                  JsonBool(v.removable),
                                  JsonBool(v.media_removable),
                                  JsonBool(v.optical),
                                  JsonTexts(v.media_compatibility)};
    // Two volumes give [..],[..], which is wrapped below as {"volumes":[[..],[..]]}; no volumes
    // give {"volumes":[]}.
    volumes += volumes.empty() ? "[" : ",[";
    for (const std::string& field : fields) {
      if (&field != &fields[0]) volumes += ',';
      volumes += field;
    }
    volumes += ']';
  }
  std::string parameters = "{\"volumes\":[";
  parameters += volumes;
  parameters += "]}";
  mock_pid_ = SpawnProcess(
      {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", ULVENOR_UDISKS_TEMPLATE, "--parameters",
       "{\"volumes\":[" + volumes + "]}", "--logfile", (dir_ / "udisks-calls.log").string()},
      private_bus_.env(), -1, dir_ / "udisks-stand-in.log");
  if (!private_bus_.WaitForName(kService, mock_pid_)) {
    Stop();
    throw std::runtime_error("the disk service stand-in did not start (see udisks-stand-in.log)");
  }
}

UdisksPeer::~UdisksPeer() { Stop(); }

void UdisksPeer::Stop() {
  StopService();
  private_bus_.Close();
}

void UdisksPeer::StopService() {
  if (mock_pid_ > 0) {
    ::kill(mock_pid_, SIGTERM);
    ::waitpid(mock_pid_, nullptr, 0);
  }
  mock_pid_ = -1;
}

void UdisksPeer::Add(const StandInVolume& v, bool announce) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // Each array points into v's strings and ends with nullptr, the form sd_bus_message_append_strv
  // takes.
  auto strv = [](const std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (const std::string& t : texts) list.push_back(const_cast<char*>(t.c_str()));
    list.push_back(nullptr);
    return list;
  };
  std::vector<char*> points = strv(v.mount_points);
  std::vector<char*> media = strv(v.media_compatibility);
  int r =
      sd_bus_message_new_method_call(bus_, &call, kService, "/org/freedesktop/UDisks2", kMockInterface, "AddVolume");
  // The order is three strings, the mount points, usage, three flags, bus, three flags, media
  // compatibility, then announce. Each step runs only if the ones before succeeded, and r carries
  // the first failure to Check.
  if (r >= 0) r = sd_bus_message_append(call, "sss", v.name.c_str(), v.label.c_str(), v.device.c_str());
  if (r >= 0) r = sd_bus_message_append_strv(call, points.data());
  if (r >= 0) {
    r = sd_bus_message_append(call, "sbbbsbbb", v.usage.c_str(), v.hint_system, v.hint_ignore, v.filesystem,
                              v.bus.c_str(), v.removable, v.media_removable, v.optical);
  }
  if (r >= 0) r = sd_bus_message_append_strv(call, media.data());
  if (r >= 0) r = sd_bus_message_append(call, "b", announce);
  // The reply is received only to be released; the call is made for its effect.
  if (r >= 0) r = sd_bus_call(bus_, call, kCallTimeoutUsec, &error, &reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  // Both messages are released before Check, which may throw.
  Check(r, error, "AddVolume");
  sd_bus_error_free(&error);
}

void UdisksPeer::Remove(const std::string& name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // No reply is asked for; only a failure matters, and it throws.
  const int r = sd_bus_call_method(bus_, kService, "/org/freedesktop/UDisks2", kMockInterface, "RemoveVolume", &error,
                                   nullptr, "s", name.c_str());
  Check(r, error, "RemoveVolume");
}

void UdisksPeer::AddMedium(const std::string& name, const std::string& label,
                           const std::vector<std::string>& mount_points) {
  sd_bus_message* call = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::vector<char*> list;
  for (const std::string& p : mount_points) list.push_back(const_cast<char*>(p.c_str()));
  list.push_back(nullptr);
  int r =
      sd_bus_message_new_method_call(bus_, &call, kService, "/org/freedesktop/UDisks2", kMockInterface, "AddMedium");
  // Name and label come first, then the mount points as a string array.
  if (r >= 0) r = sd_bus_message_append(call, "ss", name.c_str(), label.c_str());
  if (r >= 0) r = sd_bus_message_append_strv(call, list.data());
  if (r >= 0) r = sd_bus_call(bus_, call, kCallTimeoutUsec, &error, nullptr);
  sd_bus_message_unref(call);
  Check(r, error, "AddMedium");
}

void UdisksPeer::SetMountPoints(const std::string& name, const std::vector<std::string>& points) {
  sd_bus_message* call = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::vector<char*> list;
  for (const std::string& p : points) list.push_back(const_cast<char*>(p.c_str()));
  list.push_back(nullptr);
  int r = sd_bus_message_new_method_call(bus_, &call, kService, "/org/freedesktop/UDisks2", kMockInterface,
                                         "SetMountPoints");
  // Name first, then the points as a string array, an empty one included.
  if (r >= 0) r = sd_bus_message_append(call, "s", name.c_str());
  if (r >= 0) r = sd_bus_message_append_strv(call, list.data());
  if (r >= 0) r = sd_bus_call(bus_, call, kCallTimeoutUsec, &error, nullptr);
  sd_bus_message_unref(call);
  Check(r, error, "SetMountPoints");
}

void UdisksPeer::SetMountAnswer(const std::string& name, const std::string& point, const std::string& error_name,
                                const std::string& message) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // All four strings are sent as given, empty ones included.
  const int r = sd_bus_call_method(bus_, kService, "/org/freedesktop/UDisks2", kMockInterface, "SetMountAnswer", &error,
                                   nullptr, "ssss", name.c_str(), point.c_str(), error_name.c_str(), message.c_str());
  Check(r, error, "SetMountAnswer");
}

unsigned UdisksPeer::MountCalls(const std::string& name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  uint32_t calls = 0;
  int r = sd_bus_call_method(bus_, kService, "/org/freedesktop/UDisks2", kMockInterface, "MountCalls", &error, &reply,
                             "s", name.c_str());
  // The count is read only when the call succeeded. A failed read also reaches Check, as "no
  // answer" unless the call set an error.
  if (r >= 0) r = sd_bus_message_read(reply, "u", &calls);
  sd_bus_message_unref(reply);
  Check(r, error, "MountCalls");
  return calls;
}

bool UdisksPeer::WaitForMountCall() {
  // The stand-in's log has a line per call, "<time> <method> <arguments>", written before the call
  // runs; the service itself cannot be asked while a delayed mount holds it.
  return Await([this] {
    // The file is reopened on every check, so lines written since the last check are seen.
    std::ifstream log(dir_ / "udisks-calls.log");
    for (std::string line; std::getline(log, line);) {
      // The six characters after the first space must be "Mount " with its space, so lines for
      // MountCalls or SetMountPoints do not match.
      if (line.compare(line.find(' ') + 1, 6, "Mount ") == 0) return true;
    }
    return false;
  });
}

void UdisksPeer::AddIdleDisks(unsigned count) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // count is sent as one unsigned 32-bit integer.
  const int r = sd_bus_call_method(bus_, kService, "/org/freedesktop/UDisks2", kMockInterface, "AddIdleDisks", &error,
                                   nullptr, "u", count);
  Check(r, error, "AddIdleDisks");
}

void UdisksPeer::SetMountDelay(double seconds) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // seconds is sent as a D-Bus double.
  const int r = sd_bus_call_method(bus_, kService, "/org/freedesktop/UDisks2", kMockInterface, "SetMountDelay", &error,
                                   nullptr, "d", seconds);
  Check(r, error, "SetMountDelay");
}

}  // namespace test_support
