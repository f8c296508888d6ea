#pragma once

class QSlider;
class QWidget;

namespace kiv::client {

// A horizontal volume slider of the mixer's range (0..65535), named `name`,
// as the call pages and the set-up wizard show them. Owned by `parent`.
QSlider* makeVolumeSlider(QWidget* parent, const char* name);

}  // namespace kiv::client
