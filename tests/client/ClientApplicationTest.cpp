// The client's application object: an exception that leaves a timer or a
// queued call is reported and the event loop goes on.
#include <gtest/gtest.h>

#include <QTimer>
#include <stdexcept>

#include "ClientTestSupport.h"
#include "client/ui/ClientApplication.h"

namespace kiv::client {
namespace {

TEST(ClientApplicationTest, AnExceptionFromAnEventIsReportedAndTheLoopGoesOn) {
    auto* app = dynamic_cast<ClientApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    QStringList reported;
    const auto saved = app->onError;
    app->onError = [&reported](const QString& what) { reported << what; };
    int ran = 0;
    QTimer::singleShot(0, [] { throw std::runtime_error("timer failed"); });
    QMetaObject::invokeMethod(
        app, [] { throw std::runtime_error("queued call failed"); }, Qt::QueuedConnection);
    QTimer::singleShot(5, [&ran] { ++ran; });
    EXPECT_TRUE(test::waitFor([&] { return ran == 1 && reported.size() == 2; }, 5000));
    app->onError = saved;
    EXPECT_EQ(reported, (QStringList{"timer failed", "queued call failed"}));
}

}  // namespace
}  // namespace kiv::client
