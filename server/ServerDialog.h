#pragma once

// The server's one dialog: the window over the server core. The core holds
// the tables and every rule; the dialog adds the controls, the three
// buttons and the window timers, and shows what the core reports.

#include "Dialog.h"
#include "LocalAddress.h"
#include "PosixNetwork.h"
#include "ServerCore.h"
#include "ServerWatch.h"

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

// "1 player is connected", "3 players are connected".
std::string ConnectedPlayersText(int count);

class VAvuzavoRaduvavAVERAV : public platform::ModalDialog, public server::CServerCore {
public:
    // The seed of the first-mover draw; the current time unless given.
    explicit VAvuzavoRaduvavAVERAV(unsigned seed = static_cast<unsigned>(std::time(nullptr)),
                                   platform::Network& network = platform::SystemNetwork());
    ~VAvuzavoRaduvavAVERAV() override;

    void DoDataExchange() override;
    void OnTimer(unsigned timerId) override;
    void OnCommand(int controlId) override;
    void OnEscape() override;

    void OnEnableServer();
    void OnShutdownServer();
    void OnClearEventList();

    // Keeps the league and serves the web page from each Enable Server on.
    void Watch(const web::WatchOptions& options);

private:
    // True when nobody is connected, or the user agrees to end their
    // connections.
    bool ConfirmShutdown();
    void InitialiseAddresses();
    void ResetServerControls();
    uint16_t ReadPortField();
    bool GetLocalHostAddress(platform::Ipv4& address);

    // What the core reports, shown in the window.
    void ShowEventLine(std::string_view line) override;
    void ShowConnectionCount(int count) override;
    void ShowGameCount(int count) override;
    void ReportFailure(const server::Failure& failure) override;
    void StartPollTimer() override;
    void StopPollTimer() override;
    void StartAdvertisementTimer() override;

    platform::Control m_PortEdit;
    platform::Control m_LocalAddressEdit;
    platform::Control m_EventsEdit;
    platform::Control m_GameCountEdit;
    platform::Control m_ConnectionCountEdit;
    platform::Control m_EnableButton;
    unsigned m_PollTimerId = 0;
    unsigned m_AdvertisementTimerId = 0;
    std::unique_ptr<web::CServerWatch> m_pWatch;
};
