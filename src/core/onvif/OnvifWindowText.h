#pragma once
// What the window says of a change of an ONVIF device's address: its message, and the words
// after "Sent: OLD -> NEW: " (or "Not sent: OLD -> NEW: ") in the title band.
inline constexpr char kOnvifDhcpText[] =
    "An ONVIF device cannot be switched to DHCP from this window; nothing was sent.";
inline constexpr char kOnvifRefusedCredentialsStatus[] = "user name or password refused";
inline constexpr char kOnvifCallFailedStatus[] = "ONVIF call failed";
inline constexpr char kOnvifNoInterfaceStatus[] = "no interface holds old IP";
inline constexpr char kOnvifRevertedStatus[] = "went back to old IP";
inline constexpr char kOnvifInterfacesStatus[] = "interfaces at new IP disagree";
inline constexpr char kOnvifNoneAtOldStatus[] = "no ONVIF device at old IP";
inline constexpr char kOnvifSeveralAtOldStatus[] = "several ONVIF devices at old IP";
inline constexpr char kOnvifNewTakenStatus[] = "new IP is taken";
