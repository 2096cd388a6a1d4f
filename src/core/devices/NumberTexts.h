#pragma once
// The texts of row numbers, which the Index column shows: one pool shared by every device
// table, so that a copy of a number (in a cell, in a record) counts no references, which after
// a sort would each be a cache miss. Tables are used from one thread (the window's
// user-interface thread, telvio-cli's main thread): the pool has no lock.
#include <QString>
#include <cstddef>
#include <span>

namespace devices {

// The texts of row numbers 1 to count ("%d").
std::span<const QString> NumberTexts(std::size_t count);
// Makes an Index text that reads the number of row `row` (from 0) the shared one.
void ShareNumberText(QString& text, std::size_t row);

}  // namespace devices
