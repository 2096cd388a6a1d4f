#pragma once
// The skin's images live in the static library; a program that links it must register them
// before the first ":/res/..." look-up.
void InitTelvioResources();
