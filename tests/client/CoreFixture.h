#pragma once

// The client core alone, without a window: a view of the test's own records
// what the core shows through its hooks, answers its boxes as the test says,
// and keeps its timers as flags that the test fires. The core runs on the
// network in memory and on the test's clock, so every wait is the test's.

#include "ClientCore.h"
#include "Constants.h"
#include "MemoryNetwork.h"
#include "ScriptedServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::test {

inline std::ostream& operator<<(std::ostream& out, const client::BoxRequest& box) {
    return out << '"' << box.text << "\" / \"" << box.caption << '"';
}

class RecordingClient : public client::CClientCore {
public:
    RecordingClient(platform::MemoryNetwork& network, client::ClockFunction clock)
        : CClientCore(network, std::move(clock), [] {
              return std::optional<platform::Ipv4>(platform::Ipv4{10, 0, 0, 2});
          }) {}

    // What the view shows.
    std::map<client::Field, std::string> texts;
    std::map<client::Item, bool> enabled;
    std::vector<std::string> players;
    std::string alias;
    std::vector<client::BoxRequest> boxes;
    bool polling = false;
    bool advertising = false;
    bool closed = false;
    int alerts = 0;

    // The answer to each box; OK unless it says otherwise.
    std::function<client::BoxAnswer(const client::BoxRequest&)> answer;
    // Runs while a box is open, as ticks behind it do.
    std::function<void(const client::BoxRequest&)> onBox;

    std::string Text(client::Field field) const {
        const auto found = texts.find(field);
        return found == texts.end() ? std::string() : found->second;
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> shown;
        for (const client::BoxRequest& box : boxes) {
            shown.push_back(box.text);
        }
        return shown;
    }

protected:
    void ShowText(client::Field field, std::string_view text) override {
        texts[field] = std::string(text);
    }
    void EnableItem(client::Item item, bool enable) override { enabled[item] = enable; }
    void FocusOn(client::Item) override {}
    void ShowPlayers(const std::vector<std::string>& list) override { players = list; }
    std::optional<std::string> HighlightedPlayer() const override {
        return players.empty() ? std::nullopt : std::optional(players.front());
    }
    std::string AliasText() const override { return alias; }
    void ShowBoard() override {}
    void AlertPlayersMove() override { ++alerts; }
    client::BoxAnswer ShowMessageBox(const client::BoxRequest& box) override {
        boxes.push_back(box);
        if (onBox) {
            onBox(box);
        }
        return answer ? answer(box) : client::BoxAnswer::Ok;
    }
    void StartPollTimer() override { polling = true; }
    void StopPollTimer() override { polling = false; }
    void StartAdvertisementTimer() override { advertising = true; }
    void CloseWindow() override { closed = true; }
};

class CoreTest : public ::testing::Test {
protected:
    using Mode = ScriptedServer::Mode;

    // Time goes by in steps of a poll, and the core's timers fire as they
    // fall due: a poll every 100 ms while it runs, a discovery tick every
    // second.
    void Run(client::Clock::duration span) {
        const client::TimePoint end = now + span;
        while (now < end && !core.closed) {
            now += std::chrono::milliseconds(POLL_TIMER_PERIOD_MS);
            // A tick due with a poll comes first, which finds a connect that
            // is about to run out still running.
            if (core.advertising && now >= nextTick) {
                nextTick += std::chrono::milliseconds(ADVERTISEMENT_TIMER_PERIOD_MS);
                core.OnTimer(ADVERTISEMENT_TIMER);
            }
            if (core.polling) {
                core.OnTimer(POLL_TIMER);
            }
        }
    }

    client::TimePoint now = client::TimePoint{} + std::chrono::hours(1);
    client::TimePoint nextTick = now + std::chrono::seconds(1);
    platform::MemoryNetwork network;
    RecordingClient core{network, [this] { return now; }};
};

} // namespace corvane::test
