// Screenshots of the settings panel (build/screenshots/gallery_scanapp_settings), taken offscreen: the
// basic page of the platform-11 and platform-13 families.
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "Ability/Ability_A3.h"
#include "Ability/Ability_Velmar.h"
#include "Gui/SettingWidget.h"
#include "testing/Screenshot.h"
#include "testing/WindowWaits.h"

namespace {

// Each case gets a panel of its own, so no state from the first family's ability shows in the
// second picture.
TEST(Screenshots, SettingsPanelBasicPages)
{
    const std::pair<const char*, std::shared_ptr<kovrel::BaseAbility>> cases[] = {
        {"panel_platform11", std::make_shared<kovrel::Ability_A3>("ZAZ3300 series", 0)},
        {"panel_platform13", std::make_shared<kovrel::Ability_Velmar>("RV470LQN", 0)},
    };
    for (const auto& c : cases) {
        SettingWidget panel;
        panel.updateAbility(c.second);
        panel.show();
        // ASSERT ends the whole test here, so if the first panel is never exposed the second is
        // not drawn either.
        ASSERT_TRUE(kovrel_testing::waitForWindowExposed(&panel));
        kovrel_testing::deliverPendingEvents();
        // An empty grab fails the test but lets the loop go on to the other family.
        EXPECT_FALSE(kovrel_testing::grabWidget(&panel, "gallery_scanapp_settings", c.first).empty());
        panel.hide();
    }
}

}  // namespace
