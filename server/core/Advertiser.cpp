// The advertiser: once a second the enabled server broadcasts its address and
// port, so clients find it without being told.

#include "ServerCore.h"

#include "ServerAdvertisement.h"

namespace server {

void CServerCore::StartAdvertising() {
    auto opened = m_Network.OpenDatagramSocket();
    if (!opened.socket) {
        Fail(FailureKind::AdvertisementSocketCreate, opened.error, "Socket create failed");
        return;
    }
    m_AdvertisementSocket = std::move(opened.socket);
    if (const int error = m_AdvertisementSocket->SetBroadcast(); error != 0) {
        Fail(FailureKind::AdvertisementBroadcast, error, "Set socket broadcast failed");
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
    const platform::IoResult sent = m_AdvertisementSocket->SendTo(record, m_BroadcastAddress);
    if (!sent.Failed()) {
        m_bAdvertisementFailing = false;
        return;
    }
    // Ticks go on behind the box; those that fail too while it is open, or
    // before any send succeeds again, add no box of their own.
    if (m_bAdvertisementFailing) {
        return;
    }
    m_bAdvertisementFailing = true;
    Fail(FailureKind::AdvertisementSend, sent.error, "Server Advertise broadcast send failed");
}

} // namespace server
