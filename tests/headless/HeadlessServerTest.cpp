// The server without a window: what it writes where, how it starts and
// fails, and how it shuts down. It runs on the in-memory network; each poll
// is driven by hand.

#include "HeadlessServer.h"

#include "GameMessage.h"
#include "MemoryNetwork.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::MemoryNetwork;

// A stream the server writes to, read back by the test.
class CapturedStream {
public:
    CapturedStream() : m_file(std::tmpfile()) {}
    ~CapturedStream() { std::fclose(m_file); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::FILE* File() { return m_file; }

    std::vector<std::string> Lines() {
        std::fflush(m_file);
        std::rewind(m_file);
        std::vector<std::string> lines;
        std::string line;
        for (int c; (c = std::fgetc(m_file)) != EOF;) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        std::fseek(m_file, 0, SEEK_END);
        return lines;
    }

    // The lines without their time stamps, each of which must be ISO 8601.
    std::vector<std::string> Texts() {
        static const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*)$)");
        std::vector<std::string> texts;
        for (const std::string& line : Lines()) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, stamped)) << "no time stamp: " << line;
            texts.push_back(match.size() > 1 ? match[1].str() : line);
        }
        return texts;
    }

private:
    std::FILE* m_file;
};

std::vector<uint8_t> Registration(const std::string& alias) {
    corvane::GameMessage message;
    message.messageType = corvane::REGISTER_ALIAS;
    message.alias = alias;
    const auto bytes = corvane::EncodeGameMessage(message);
    return {bytes.begin(), bytes.end()};
}

bool Holds(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

class HeadlessServer : public ::testing::Test {
protected:
    platform::MemoryPeer& Connect() { return network.Connect(server->ListeningAddress()); }

    MemoryNetwork network;
    CapturedStream out;
    CapturedStream err;
    std::unique_ptr<CHeadlessServer> server =
        std::make_unique<CHeadlessServer>(network, 1, out.File(), err.File());
};

} // namespace

TEST_F(HeadlessServer, ListensAtOnceAndWritesEveryEventLineAndEachNewCountWithATimeStamp) {
    ASSERT_TRUE(server->Start(8000));
    EXPECT_TRUE(err.Lines().empty());
    std::vector<std::string> texts = out.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Connected clients: 0, active games: 0");
    EXPECT_EQ(texts[1].rfind("Listening on ", 0), 0u) << texts[1];
    EXPECT_NE(texts[1].find(" port 8000"), std::string::npos) << texts[1];
    // The stamp is now, in UTC.
    const QDateTime stamped = QDateTime::fromString(
        QString::fromStdString(out.Lines()[0].substr(0, out.Lines()[0].find(' '))),
        Qt::ISODateWithMs);
    ASSERT_TRUE(stamped.isValid());
    EXPECT_LT(std::abs(stamped.msecsTo(QDateTime::currentDateTimeUtc())), 60'000);

    platform::MemoryPeer& ann = Connect();
    server->OnPollTimer();
    ann.Send(Registration("ann"));
    server->OnPollTimer();
    server->OnPollTimer(); // changes nothing: no line
    texts = out.Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 2, texts.end()),
              (std::vector<std::string>{"Client 127.0.0.1 Connected",
                                        "Connected clients: 1, active games: 0",
                                        "Alias 'ann' Registered"}));
}

TEST_F(HeadlessServer, AFailureWhileStartingGoesToStandardErrorAndTheStartFails) {
    network.FailNext(MemoryNetwork::Call::ListenerBind, EADDRINUSE);
    EXPECT_FALSE(server->Start(8000));
    const auto lines = err.Texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "VAvuzavoRaduvavAVERAV: Bind failed ! Port is probably in use");
    EXPECT_FALSE(server->IsServerEnabled());
}

TEST_F(HeadlessServer, AFailureAfterStartingIsWrittenAndTheServerGoesOn) {
    ASSERT_TRUE(server->Start(8000));
    Connect();
    network.FailNext(MemoryNetwork::Call::Accept, EMFILE);
    server->OnPollTimer();
    EXPECT_EQ(err.Texts(), (std::vector<std::string>{"VAvuzavoRaduvavAVERAV: Accept failed"}));
    server->OnPollTimer();
    EXPECT_EQ(server->ConnectionCount(), 1) << "the next poll takes the waiting client";
}

TEST_F(HeadlessServer, ShutdownClosesEveryConnectionAsTheButtonDoes) {
    ASSERT_TRUE(server->Start(8000));
    platform::MemoryPeer& ann = Connect();
    server->OnPollTimer();
    platform::MemoryPeer& bob = Connect();
    server->OnPollTimer();
    ASSERT_EQ(server->ConnectionCount(), 2);
    server->Shutdown();
    EXPECT_TRUE(ann.ServerClosed() && bob.ServerClosed());
    const auto texts = out.Texts();
    EXPECT_EQ(texts.back(), "127.0.0.1 Disconnected");
    EXPECT_TRUE(Holds(texts, "Connected clients: 0, active games: 0"));
    EXPECT_FALSE(network.IsListening(server->LocalAddress()));
}
