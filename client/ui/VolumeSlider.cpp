/*
 * Creates the horizontal volume slider over 0..65535, with arrow steps of 1024 (64 per range) and
 * page steps of 8192 (8 per range).
 */
#include "client/ui/VolumeSlider.h"

#include <QSlider>

namespace kiv::client {

QSlider* makeVolumeSlider(QWidget* parent, const char* name) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setRange(0, 65535);
    slider->setSingleStep(1024);
    slider->setPageStep(8192);
    return slider;
}

}  // namespace kiv::client
