#pragma once
// The device list's columns, by number, with their titles and widths: the decoder fills a row
// by them, the window's list shows them, telvio-cli names its output columns after them.

constexpr int DEVICE_LIST_COLUMNS = 9;

enum DeviceColumn : int {
  COL_INDEX = 0,
  COL_MODEL,
  COL_DEVICE_NAME,
  COL_IP_ADDRESS,
  COL_SUBNET_MASK,
  COL_MAC,
  COL_HTTP_PORT,
  COL_RTSP_PORT,
  COL_CHANNELS,
};

struct DeviceListColumn {
  const char16_t* title;
  int width;
};

inline constexpr DeviceListColumn kDeviceListColumns[DEVICE_LIST_COLUMNS] = {
    {u"Index", 50},       {u"Model", 80},        {u"Device Name", 100},
    {u"IP address", 100}, {u"Subnet Mask", 100}, {u"MAC", 100},
    {u"HTTP Port", 80},   {u"RTSP Port", 80},    {u"Channels", 80},
};
