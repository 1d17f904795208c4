// The advertiser: once a second the enabled server broadcasts its address and
// port, so clients find it without being told.

#include "ServerDialog.h"

#include "ServerAdvertisement.h"

using namespace server;

void VAvuzavoRaduvavAVERAV::StartAdvertising() {
    m_AdvertisementSocket = platform::Socket::Create(platform::Socket::Kind::Udp);
    if (!m_AdvertisementSocket.IsValid()) {
        MessageBox("Socket create failed", SOCKET_FAILURE_CAPTION);
        return;
    }
    if (m_AdvertisementSocket.SetBroadcast(true) < 0) {
        MessageBox("Set socket broadcast failed", SOCKET_FAILURE_CAPTION);
        return;
    }
    m_BroadcastAddress =
        platform::MakeSocketAddress({0xFF, 0xFF, 0xFF, 0xFF}, corvane::ADVERTISEMENT_PORT);
    // Bound to the server's own address, the broadcast leaves through the
    // network that address belongs to, the one the clients can connect on.
    // Unbound, the system would still pick a source at the first send.
    m_AdvertisementSocket.Bind(
        platform::MakeSocketAddress(platform::AddressOctets(m_LocalAddress), 0));
    StartAdvertisementTimer();
}

void VAvuzavoRaduvavAVERAV::SendAdvertisement() {
    corvane::ServerAdvertisement advertisement;
    advertisement.serverName = corvane::SERVER_NAME;
    advertisement.serverAddress = platform::AddressOctets(m_LocalAddress);
    advertisement.serverPort = platform::AddressPort(m_LocalAddress);
    const auto record = corvane::EncodeServerAdvertisement(advertisement);
    if (m_AdvertisementSocket.SendTo(record, m_BroadcastAddress) >= 0) {
        m_bAdvertisementFailing = false;
        return;
    }
    // Ticks go on behind the box; those that fail too while it is open, or
    // before any send succeeds again, add no box of their own.
    if (m_bAdvertisementFailing) {
        return;
    }
    m_bAdvertisementFailing = true;
    MessageBox("Server Advertise broadcast send failed", SOCKET_FAILURE_CAPTION);
}
