// The match rules the bus's clients subscribe with: the bus daemon lets through what they name.
#include <gtest/gtest.h>

#include <string>

#include "platform/bus/bus_posix.h"

namespace {

// The fields are sender, path, a flag that makes the path a namespace, interface, member, then
// arg0 and one more; a set flag writes path_namespace instead of path, and a non-null arg0 appends
// arg0=. The keys keep a fixed order and each value is quoted.
TEST(SignalRule, NamesWhatTheSignalIs) {
  struct Case {
    platform::BusSignal signal;
    std::string rule;
  };
  const Case cases[] = {
      {{"org.example.Service", "/org/example/Service", false, "org.example.Iface", "Changed", nullptr, nullptr},
       "type='signal',sender='org.example.Service',path='/org/example/Service',interface='org.example.Iface',"
       "member='Changed'"},
      {{"org.example.Service", "/org/example", true, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
        nullptr},
       "type='signal',sender='org.example.Service',path_namespace='/org/example',"
       "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'"},
      {{"org.freedesktop.DBus", "/org/freedesktop/DBus", false, "org.freedesktop.DBus", "NameOwnerChanged",
        "org.example.Service", nullptr},
       "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
       "member='NameOwnerChanged',arg0='org.example.Service'"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SignalRule(c.signal), c.rule);
}

}  // namespace
