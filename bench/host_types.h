// The host core's types, under the names the bench uses.
#pragma once

#include "core/panel_host.h"
#include "core/bitmap.h"
#include "core/module.h"
#include "core/sound_device.h"

namespace bench {

using core::BufferState;
using core::CallRecord;
using core::ClickResult;
using core::ClipEvent;
using core::ClipEventKind;
using core::DecodeBitmap;
using core::DecodedBitmap;
using core::ElementState;
using core::GaugeInstance;
using core::GaugeDescription;
using core::GaugeInput;
using core::HostServices;
using core::Image;
using core::ImageRecord;
using core::KeyEvent;
using core::Module;
using core::Hex;
using core::MouseArea;
using core::CalibrationPoint;
using core::TextStyle;
using core::RecordLayout;
using core::PanelHit;
using core::PanelHost;
using core::PlayRecord;
using core::SoundCall;
using core::SoundFaults;
using core::SoundFormat;
using core::SoundSegment;
using core::SoundSystem;
using core::Stage;
using core::Violation;
using core::kFormatPcm;
using core::kTextGuardBytes;
using core::kTextGuardFill;

}  // namespace bench
