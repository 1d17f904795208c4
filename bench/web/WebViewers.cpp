// corvane_bench_web_viewers: browsers watching the server's web page, as many
// as asked, each a WebSocket on /live that takes every state it is pushed
// (and answers the server's pings, as a browser does), without a window.
//
//   corvane_bench_web_viewers URL COUNT
//
// It prints "open COUNT" once every viewer has its first state. Commands on
// standard input, one a line, each answered by one line:
//   count     "count N": the states the viewers have taken in all
//   quit      closes every viewer and ends
// The end of standard input ends it too.

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QUrl>
#include <QWebSocket>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void Answer(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: corvane_bench_web_viewers URL COUNT\n", stderr);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    const int count = std::atoi(argv[2]);
    std::vector<std::unique_ptr<QWebSocket>> viewers;
    std::vector<bool> heard(static_cast<std::size_t>(count), false);
    long long states = 0;
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        auto viewer = std::make_unique<QWebSocket>();
        QObject::connect(viewer.get(), &QWebSocket::textMessageReceived, [&, i](const QString&) {
            ++states;
            if (!heard[static_cast<std::size_t>(i)]) {
                heard[static_cast<std::size_t>(i)] = true;
                if (++ready == count) {
                    Answer("open " + std::to_string(count));
                }
            }
        });
        QObject::connect(viewer.get(), &QWebSocket::disconnected,
                         [i] { std::fprintf(stderr, "viewer %d was disconnected\n", i); });
        viewer->open(url);
        viewers.push_back(std::move(viewer));
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string command = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (command == "count") {
                Answer("count " + std::to_string(states));
            } else if (command == "quit") {
                for (auto& viewer : viewers) {
                    viewer->close();
                }
                Answer("bye");
                QCoreApplication::quit();
            } else {
                Answer("unknown " + command);
            }
        }
    });
    return QCoreApplication::exec();
}
