// Registration of the pictures of the widget library, which live in this static library.
#pragma once

// Makes the ":/res/res/" pictures available; every widget that loads one calls it first.
// Safe to call more than once.
void initWidgetResources();
