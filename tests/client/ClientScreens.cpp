// Pictures of the client's first windows, for looking at them: the login
// dialog in both layouts and the main window signed in to the demo company.
// Run under Xvfb: scripts/client-screenshots.sh OUTDIR
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTreeView>
#include <iostream>

#include "ClientTestSupport.h"
#include "client/ui/MainFrm.h"
#include "client/ui/Prompter.h"
#include "client/ui/TfrmLog.h"
#include "common/SessionRecords.h"

using namespace kiv;

namespace {

bool save(QWidget* w, const QString& file) {
    test::spin(300);
    const bool ok = w->grab().save(file);
    std::cout << (ok ? "wrote " : "could not write ") << file.toStdString() << std::endl;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: kiv_client_screens OUTDIR\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + "/";
    test::DemoServer server;
    if (!server.start()) {
        std::cerr << "the server did not start\n";
        return 1;
    }
    test::TestClient c(false);
    if (!c.dm->Create()) return 1;
    client::BoxPrompter prompter;
    c.dm->WriteSetting("", "SERVER", "127.0.0.1");
    c.dm->WriteSetting("", "PORT", QString::number(server.port()));
    c.dm->WriteSetting("", "USERID", "alice");
    bool ok = true;
    {
        client::TfrmLog d(*c.dm, prompter, 0);
        d.edtPassWd->setText("alice1");
        d.show();
        ok &= save(&d, out + "login-compact.png");
        d.btnAdvSetupClick();
        d.cbProxy->setChecked(true);
        d.edtProxyAdd->setText("127.0.0.1");
        d.edtProxyPort->setText("1080");
        ok &= save(&d, out + "login-extended.png");
    }
    client::TfrmMain frm(*c.dm, prompter);
    frm.show();
    ok &= save(&frm, out + "main-signed-out.png");
    test::ProtocolClient bob(server.port()), carol(server.port()), erin(server.port());
    bob.signIn("bob", "bob1");
    carol.signIn("carol", "carol1");
    erin.signIn("erin", "erin1");
    bob.send(common::StatusRecord{"bob", "Busy"}.encode());
    carol.send(common::StatusRecord{"carol", "Online"}.encode());
    erin.send(common::StatusRecord{"erin", "Away"}.encode());
    frm.runLoginDialog = [&](client::TfrmLog& d) {
        d.show();
        d.edtPassWd->setText("alice1");
        d.btnLogClick();
        return d.result();
    };
    frm.btnLoginClick(client::TfrmMain::Sender::Button);
    if (!test::waitFor([&] { return c.dm->SignedIn; })) return 1;
    test::waitFor([&] { return c.dm->directory().FindUser("erin")->Presence == "Away"; });
    frm.pcTrees->setCurrentWidget(frm.tsAll);
    ok &= save(&frm, out + "main-departments.png");
    frm.nSortOnlineClick();
    ok &= save(&frm, out + "main-online-offline.png");
    frm.pcTrees->setCurrentWidget(frm.tsActive);
    ok &= save(&frm, out + "main-personal.png");
    return ok ? 0 : 1;
}
