// The splash window: the product's picture with its name, shown from start-up until the main window is complete.
#pragma once

#include "ide/ocl/comctrls.h"
#include "ide/ocl/forms.h"

namespace ksb {

extern ocl::TForm* SplashForm;
extern int SplashColorClass; // of the last picture load: 0, 1 or 2

struct SplashPicture {
    const char* resource;
    bool jpeg;
    bool shown;
};
// The picture for each display colour class.
extern const SplashPicture SplashPictures[3];
int DisplayColorClass();

void SplashInitialization();
void ShowSplash();
void LoadSplashBitmap(ocl::TBitmap& Bitmap);
void DrawSplashProductName(ocl::TBitmap& Bitmap);
void FreeSplash();
void RepaintSplash();

} // namespace ksb
