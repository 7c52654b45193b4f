// A text field that keeps its width and top edge and takes the height of its
// text in whole lines of a fixed line height.
#pragma once

#include "appkit/ns_control.h"

class QSTextField : public NSTextField
{
public:
    using NSTextField::NSTextField;
    const char* className() const override { return "QSTextField"; }

    // Width: the text's width wrapped at width; height: its lines times
    // defHeight. The origin stays.
    void verticalFit(const std::string& text, float width);
    void setStringValueWithFit(const std::string& text);
    void setStringValueWithFit(const std::string& text, int newDefHeight);
    void sizeToFit_fixedWidth();

    int defHeight = 0;
};
