// The advertiser: once a second the enabled server broadcasts its address and
// port, so clients find it without being told.

#include "ServerCore.h"

#include "ServerAdvertisement.h"

using namespace server;

void CServerCore::StartAdvertising() {
    auto opened = m_Network.OpenDatagramSocket();
    if (!opened.socket) {
        ShowMessageBox("Socket create failed", SOCKET_FAILURE_CAPTION);
        return;
    }
    m_AdvertisementSocket = std::move(opened.socket);
    if (m_AdvertisementSocket->SetBroadcast() != 0) {
        ShowMessageBox("Set socket broadcast failed", SOCKET_FAILURE_CAPTION);
        return;
    }
    m_BroadcastAddress =
        platform::MakeSocketAddress({0xFF, 0xFF, 0xFF, 0xFF}, corvane::ADVERTISEMENT_PORT);
    // Bound to the server's own address, the broadcast leaves through the
    // network that address belongs to, the one the clients can connect on.
    // Unbound, the system would still pick a source at the first send.
    m_AdvertisementSocket->Bind(
        platform::MakeSocketAddress(platform::AddressOctets(m_LocalAddress), 0));
    StartAdvertisementTimer();
}

void CServerCore::SendAdvertisement() {
    if (!m_AdvertisementSocket) {
        return; // advertising never started
    }
    corvane::ServerAdvertisement advertisement;
    advertisement.serverName = corvane::SERVER_NAME;
    advertisement.serverAddress = platform::AddressOctets(m_LocalAddress);
    advertisement.serverPort = platform::AddressPort(m_LocalAddress);
    const auto record = corvane::EncodeServerAdvertisement(advertisement);
    if (!m_AdvertisementSocket->SendTo(record, m_BroadcastAddress).Failed()) {
        m_bAdvertisementFailing = false;
        return;
    }
    // Ticks go on behind the box; those that fail too while it is open, or
    // before any send succeeds again, add no box of their own.
    if (m_bAdvertisementFailing) {
        return;
    }
    m_bAdvertisementFailing = true;
    ShowMessageBox("Server Advertise broadcast send failed", SOCKET_FAILURE_CAPTION);
}
