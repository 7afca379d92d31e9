#pragma once
// The waiting picture (windows build): the soft background, a glass-like disc carrying the mark and the
// state's texts, drawn off screen with Direct2D on a WARP device and DirectWrite, and its uses: the NV12
// frame for the camera and the PNG files of "--render-waiting".
//
// For the command line: `olvo-feeder --render-waiting <folder>` calls render_waiting_pictures(folder) inside
// CoInitializeEx(COINIT_MULTITHREADED) and exits with 0 when it returns true, else 1.
#include <windows.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "feeder/waiting/waiting_screen.h"

struct IWICImagingFactory;

namespace olvo::feeder {

// Draws the picture (kWaitingPicture: BGRA, premultiplied, opaque, packed rows) into `out`. The second line
// may be empty. Any failing call's HRESULT is returned and `out` is then meaningless.
HRESULT draw_picture(std::wstring_view title, std::wstring_view body, std::vector<std::uint8_t>& out);

// The BGRA picture of a state (texts from the program's string table); empty when drawing fails.
std::vector<std::uint8_t> render_picture(WaitingState state, std::wstring_view text);

// The NV12 frame of a state for the camera. Where Direct2D cannot draw, the software waiting picture (the
// background alone) stands in, so the camera still shows that the feeder runs.
std::vector<std::uint8_t> render_frame(WaitingState state, std::wstring_view text);

// Writes a BGRA picture of the waiting picture's size (kWaitingPicture) as a PNG file, replacing the file.
HRESULT write_png(IWICImagingFactory* factory, const wchar_t* path, const std::vector<std::uint8_t>& bgra);

// Writes waiting-<state>-<en|tr>.png for every state in both languages and waiting-camera.png into an
// existing folder. False on the first failure; files already written stay.
bool render_waiting_pictures(std::wstring_view folder);

}  // namespace olvo::feeder
