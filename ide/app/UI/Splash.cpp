// The splash window. On a display of 16 colours there is none; on 256 colours the picture is decoded to 8 bits per
// pixel.
#include "ide/app/UI/Splash.h"

#include "ide/app/UI/AppMain.h"
#include "ide/ocl/resources.h"

namespace ksb {

TForm* SplashForm = nullptr;
int SplashColorClass = 2;

const SplashPicture SplashPictures[3] = {
    {"SPLASH16", false, false},
    {"SPLASHHIGH", true, true},
    {"SPLASHHIGH", true, true},
};

int DisplayColorClass()
{
    int depth = Screen->bits_per_pixel() * Screen->planes();
    return depth == 4 ? 0 : depth == 8 ? 1 : 2;
}

void SplashInitialization()
{
    log_call("Splash.Initialization");
    Application->title = format(strings::sIDECaption, {ProductBaseName});
    SplashForm = nullptr;
    ShowSplash();
}

void ShowSplash()
{
    if (has_switch("/NS", "-NS"))
        return;
    if (DisplayColorClass() == 0)
        return;
    TBitmap bitmap;
    LoadSplashBitmap(bitmap);
    DrawSplashProductName(bitmap);
    auto* form = new TForm(Application);
    form->set_name("SplashForm");
    form->border_style = TFormBorderStyle::bsNone;
    form->color = clBtnFace;
    form->position = TPosition::poScreenCenter;
    form->set_client_size(bitmap.width(), bitmap.height());
    auto* image = new TImage(form);
    image->set_parent(form);
    image->set_align(TAlign::alClient);
    image->picture = bitmap;
    SplashForm = form;
    form->show();
    form->repaint();
    log_call("Splash.Shown");
}

void LoadSplashBitmap(TBitmap& Bitmap)
{
    Bitmap.set_size(480, 360, clBtnFace);
    SplashColorClass = DisplayColorClass();
    const SplashPicture& picture = SplashPictures[SplashColorClass];
    auto bytes = find_resource(picture.resource);
    if (!picture.jpeg || bytes.empty())
        return;
    TJPEGImage jpeg;
    jpeg.load_from_bytes(bytes);
    if (SplashColorClass == 1)
        jpeg.pixel_format = TPixelFormat::pf8bit;
    const host::Bitmap& decoded = jpeg.bitmap();
    if (decoded.width > 0)
        Bitmap.pixels = decoded;
}

void DrawSplashProductName(TBitmap& Bitmap)
{
    std::string name = version_value("ProductName");
    Rect band{151, 320, Bitmap.width() - 5, 340};
    int h = band.height();
    TFont font;
    font.height = -(h - h / 3);
    font.color = clWhite;
    host::Canvas canvas = Bitmap.canvas();
    canvas.set_font(&font.handle(), color_to_rgb(font.color));
    canvas.text_rect(band, name, host::TextAlign::right);
    font.color = clBlack;
    font.set_size(9);
}

void FreeSplash()
{
    if (!SplashForm)
        return;
    TForm* form = SplashForm;
    SplashForm = nullptr;
    delete form;
    log_call("Splash.Freed");
}

void RepaintSplash()
{
    if (SplashForm)
        SplashForm->repaint();
}

} // namespace ksb
