// A whole check through the real window on a desktop whose proxy is a PAC file: GNOME's settings in
// the GSettings keyfile back end of the test's folder, the PAC file on loopback, run by libproxy's
// PAC plugin, and tinyproxy as the proxy it names. The check ends as usual, and so does the program
// (libproxy is kept to its end: dropping it crashed the program when a thread ended).
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "core/check.h"
#include "tests/support/tinyproxy.h"
#include "tests/wizard/check_rig.h"

class PacProxyTest : public QObject {
  Q_OBJECT

 private slots:
  void updateFoundThroughTheProxyOfAPacFile() {
    Rig rig;
    const fs::path config = fs::path(rig.h.dir.path().toStdString()) / "config";
    test_support::Tinyproxy proxy(rig.h.dir.path().toStdString());
    rig.server.Serve(kCataloguePath, Catalogue({{"1234", "Дороги", "7.1"}}));
    rig.server.Serve("/proxy.pac", "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                                       std::to_string(proxy.port()) + "\"; }\n");
    fs::create_directories(config / "glib-2.0/settings");
    std::FILE* keyfile = std::fopen((config / "glib-2.0/settings/keyfile").c_str(), "w");
    QVERIFY(keyfile != nullptr);
    std::fprintf(keyfile, "[system/proxy]\nmode='auto'\nautoconfig-url='%s'\nignore-hosts=[]\n",
                 rig.server.Url("/proxy.pac").c_str());
    std::fclose(keyfile);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    ::setenv("DESKTOP_SESSION", "gnome", 1);
    rig.h.download_timeouts.proxy_ms = 20000;

    auto form = RunCheck(rig, {{"1234", "Дороги", "7.1"}}, {1234});

    QCOMPARE(ActivePage(form.get()), QString("TabSheet3"));
    QCOMPARE(ResultKind, 1);
    bool via = false;
    for (const auto& request : rig.server.Requests()) {
      if (request.path == kCataloguePath) via = request.Header("Via").find("tinyproxy") != std::string::npos;
    }
    QVERIFY(via);
  }
};

QTEST_MAIN(PacProxyTest)
#include "pac_proxy_test.moc"
