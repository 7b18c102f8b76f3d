// An observer of the receiver's work (a test's or a benchmark's) made and installed on first use, and kept to the end
// of the program: workers may still tell it of their work while the program ends.
#pragma once

// The one Watch, installed with install (a setter of the receiver's, such as setOpeningObserver).
template <class Watch, class Observer>
Watch& installedOnce(void (*install)(Observer*))
{
    static Watch* const installed = [install]() {
        auto* made = new Watch;
        install(made);
        return made;
    }();
    return *installed;
}
