// The rules of the settings model, family by family: each case is one template, a sequence of
// changes (as the panel reports them) and the cells expected after each change.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ability/Ability_A3.h"
#include "Ability/Ability_Tovik.h"
#include "Ability/Ability_Velmar.h"
#include "SettingsTestUtil.h"

using namespace settingstest;
using namespace kovrel;
using W = WidgetId;

namespace {

// One expectation on one cell of the current row.
struct Check {
    // The field decides which of the members below counts: Value reads `value`, List reads `list`,
    // Usable and Shown read `flag`, and Rect reads `rect`. Finite reads none of them and ignores
    // `id` as well, because it looks at a fixed set of cells.
    enum Field { Value, List, Usable, Shown, Rect, Finite };
    W id;
    Field field;
    QVariant value;
    QVector<QVariant> list;
    // The state that Usable and Shown expect: true for usable or shown, false for locked or
    // hidden. The other kinds of check ignore it, which is why their helpers may leave it at
    // false.
    bool flag = false;
    QRectF rect{};
};
// Builds a check on the cell's value. The helpers fill Check by position, so the order of its
// members must not change without changing them too; members left out at the end take their
// defaults.
Check val(W id, QVariant v)
{
    return {id, Check::Value, std::move(v), {}};
}
// Compares the list of choices, or the range, that the cell offers. The tests write the expected
// entries in order, and an entry that must not be offered twice shows up as a longer list.
Check lst(W id, QVector<QVariant> l)
{
    return {id, Check::List, {}, std::move(l)};
}
// Expects the cell's `enabled` to equal `on`. The second argument lets a loop over platforms pass
// a computed expectation, as the ID scan cases do.
Check usable(W id, bool on = true)
{
    return {id, Check::Usable, {}, {}, on};
}
// The same check as usable() with the flag turned round, so a locked cell passes and an enabled
// one fails. It says nothing about whether the cell is shown.
Check locked(W id)
{
    return usable(id, false);
}
// Tests `visible`, which is independent of `enabled`: a case that needs a cell both shown and
// usable must list both checks.
Check shown(W id, bool on = true)
{
    return {id, Check::Shown, {}, {}, on};
}
Check hidden(W id)
{
    return shown(id, false);
}
// The canvas's selection rectangle.
Check rect(double x, double y, double w, double h)
{
    // The numbers are in the unit of the area at that moment, not always in pixels: the same 25.4
    // mm start is written as 1 in inches and as 300 in pixels at 300 dpi. The false before the
    // rectangle only fills the place of `flag`.
    return {W::RulerWidget, Check::Rect, {}, {}, false, QRectF(x, y, w, h)};
}
// Every area number and the canvas rectangle are finite.
Check finite()
{
    // None is a placeholder. holds() goes to the ruler and the four area boxes by itself for this
    // kind of check.
    return {W::None, Check::Finite, {}, {}};
}

// One change: the rule of `id` with `value` (or, with poke, a cell overwritten as damaged
// settings would leave it), then the checks.
struct Step {
    W id;
    QVariant value;
    // May be empty. Such a step only brings the model into the state that a later step needs, for
    // example choosing another paper before the source changes.
    std::vector<Check> checks;
    // False runs the rule of the cell through renew(); true only replaces the stored value, so no
    // other cell reacts to the step.
    bool poke = false;
};
// Makes a step that overwrites a cell without running its rule. The effect is usually seen in the
// next step, when a rule reads the damaged cell, so the checks may be left out.
Step poke(W id, QVariant value, std::vector<Check> checks = {})
{
    return {id, std::move(value), std::move(checks), true};
}

struct RuleCase {
    // Becomes the last part of the test's name. GoogleTest accepts only letters, digits and
    // underscores there, and two cases in the suite must not share a name; hence the platform
    // prefix in the loops.
    std::string name;
    // Picks both the manager, through familyManager(), and the ability profile, through
    // profileOf(). The two must belong together, so they are derived from this one number.
    int platform;
    // Changes the template's parameters before it is loaded. Whatever it leaves alone keeps the
    // value that templateWith() starts from.
    std::function<void(ScanParams&)> edit;
    // Run in order on the same model. A step sees the cells as the earlier ones left them, so
    // inserting or moving a step changes what the later checks mean.
    std::vector<Step> steps;
    // Null selects the default model name of the platform in profileOf().
    const char* model = nullptr;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of RuleCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds a new profile on each call, so cases do not share one. The model name replaces the
// platform's default only when it is not null.
std::shared_ptr<BaseAbility> profileOf(int platform, const char* model)
{
    switch (platform) {
    case 11:
        return std::make_shared<Ability_A3>(model ? model : "ZAZ3300 series", 0);
    case 14:
        return std::make_shared<Ability_Tovik>(model ? model : "RV6194LQN series", 0);
    // Platform 13 arrives here, and so does any number without a case of its own. A new platform
    // needs its own case, or it is tested with this profile.
    default:
        return std::make_shared<Ability_Velmar>(model ? model : "RV470LQN", 0);
    }
}

::testing::AssertionResult holds(const BoundManager& bound, const Check& check)
{
    // Looked up before the switch, so it also happens for Finite, where the id is None and the
    // result is not used.
    const ItemData cell = bound.cell(check.id);
    switch (check.field) {
    case Check::Value:
        return sameValue(cell.value, check.value);
    case Check::List:
        return sameList(cell.valueList, check.list);
    case Check::Usable:
        // The comparison works in both directions, which lets one case serve usable() and
        // locked(). The message names the state that was found, not the one expected: a failing
        // locked() check prints "usable".
        if (cell.enabled == check.flag)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (cell.enabled ? "usable" : "locked") << ": " << describe(cell);
    case Check::Shown:
        if (cell.visible == check.flag)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (cell.visible ? "shown" : "hidden") << ": " << describe(cell);
    case Check::Rect:
        // The rectangle is taken out of the cell's value by previewOf(), so this tests the
        // canvas's own copy of the area. The numbers in the four boxes are separate cells and need
        // their own val() checks.
        if (previewOf(cell).rect == check.rect)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << describe(cell);
    // Division by a zero or unreadable resolution would show up as infinity or NaN. This check
    // catches that in the boxes as well as in the canvas, since either could go wrong alone.
    case Check::Finite: {
        const QRectF r = previewOf(bound.cell(W::RulerWidget)).rect;
        bool ok = std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
        // A value that QVariant cannot turn into a number reads as 0 and counts as finite, so a
        // case that cares about the number itself adds val() checks next to this one.
        for (W id : {W::StartXSpinBox, W::StartYSpinBox, W::WidthSpinBox, W::HeightSpinBox})
            ok = ok && std::isfinite(bound.cell(id).value.toDouble());
        if (ok)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not finite: " << describe(bound.cell(W::RulerWidget));
    }
    }
    // The cases above all return, so this is reached only with a field outside the enum. A new
    // kind of check without a case would therefore fail rather than pass unnoticed.
    return ::testing::AssertionFailure();
}

// Has no state of its own. It gives TEST_P a suite name and the parameter type; what a case needs
// is built inside the test body.
class Rules : public ::testing::TestWithParam<RuleCase> {};

// Replays one RuleCase: builds the model for its platform, loads its single template, then applies
// the steps one by one and tests the cells after each of them.
TEST_P(Rules, CellsAfterEachChange)
{
    const RuleCase& c = GetParam();
    // Lives for the whole case, which is what carries the cells from one step to the next. Manager
    // and profile come from the same platform number.
    BoundManager bound(familyManager(c.platform), profileOf(c.platform, c.model));
    // Must come before the steps: it fills the cells from the edited template, and the first rule
    // starts from those values.
    bound.useTemplates({templateWith(c.edit)});
    // Counted from 1 and raised before the step runs, so "step 2" in a failure is the second entry
    // of the case's list.
    int n = 0;
    for (const Step& step : c.steps) {
        ++n;
        if (step.poke) {
            // Works on a copy of the cell and changes nothing but the value, so its list and its
            // enabled and visible states survive. Writing straight to the manager goes round
            // renew(), so no rule gets a chance to repair the value.
            ItemData damaged = bound.cell(step.id);
            damaged.value = step.value;
            bound.manager->setItemData(step.id, damaged);
        } else {
            bound.renew(step.id, step.value);
        }
        // EXPECT lets the case go on after a failure, so one run reports every cell that differs.
        // Since steps build on each other, look at the lowest step number first; later failures
        // may only follow from it.
        for (const Check& check : step.checks)
            EXPECT_TRUE(holds(bound, check)) << "step " << n << ", id " << static_cast<int>(check.id);
    }
}

// Returns an edit for a flatbed scan with a manual area. The numbers are read in `unit`, and the
// resolution is left as the template has it. The lambda captures by copy because it runs long
// after this call has returned.
auto flatbedManual(PaperUnit unit, double x, double y, double w, double h)
{
    return [=](ScanParams& p) {
        p.source = ScanSrc::Flatbed;
        p.paper = PaperType::Manual;
        p.unit = unit;
        p.x = x;
        p.y = y;
        p.width = w;
        p.height = h;
    };
}

// Returns an edit that sets nothing but the source, the single-sided feeder unless another is
// named. Paper, unit and resolution stay as in the template.
auto feeder(ScanSrc source = ScanSrc::Adf)
{
    return [=](ScanParams& p) { p.source = source; };
}

// The feeder with the text upright and the page turned at the top.
auto feederWithDirections()
{
    // Both directions start away from None, so that a case can tell a direction that was restored
    // from one that was merely cleared.
    return [](ScanParams& p) {
        p.source = ScanSrc::Adf;
        p.oriDirec = OriDirection::Up;
        p.flipDirec = FlipDirection::Top;
    };
}

// Ready-made cell values for the merge-size checks. They are defined ahead of the suite's
// instantiation at the end, so they are initialised before the cases that copy them are built.
const QVariant A4 = of(PaperType::A4);
const QVariant Keep = of(PaperType::Keep);

// ---- resolution: merge sizes and the area in pixels ----
std::vector<RuleCase> resolutionCases()
{
    std::vector<RuleCase> cases;
    // The same four cases run on each platform. The number goes into the name to keep the names
    // unique.
    for (int platform : {11, 13, 14}) {
        const std::string family = std::to_string(platform);
        // Entry 254 is the keep-size choice. It is selected first, so 600 dpi has to remove it and
        // move the selection to A4. At 300 dpi it comes back at the end of the list, but the
        // selection stays on A4. The step to 200 dpi shows that it is not appended a second time.
        cases.push_back({"p" + family + "_600dpiWithdrawsKeepSizeAndSelectsA4_300OffersItOnceLast",
                         platform,
                         feeder(),
                         {{W::MergeSizeBox, Keep, {val(W::MergeSizeBox, Keep)}},
                          {W::ScanDpiBox, of(DPI_600), {lst(W::MergeSizeBox, listOf<PaperType>({1, 0})), val(W::MergeSizeBox, A4)}},
                          {W::ScanDpiBox, of(DPI_300), {lst(W::MergeSizeBox, listOf<PaperType>({1, 0, 254})), val(W::MergeSizeBox, A4)}},
                          {W::ScanDpiBox, of(DPI_200), {lst(W::MergeSizeBox, listOf<PaperType>({1, 0, 254}))}}}});
        // Pixel numbers scale by new over old resolution: from 300 to 600 dpi, 100 becomes 200.
        // From 600 to 200 dpi, 200 becomes 66.67, and the boxes keep that fraction. The canvas has
        // whole pixels, which fits rounding the edges: left 66.67 gives 67, right 733.33 gives
        // 733, so the width is 666 and not 667.
        cases.push_back({"p" + family + "_ManualPixelAreaFollowsTheResolution",
                         platform,
                         flatbedManual(PaperUnit::Pixel, 100, 200, 1000, 1500),
                         {{W::ScanDpiBox,
                           of(DPI_600),
                           {val(W::StartXSpinBox, 200.0), val(W::StartYSpinBox, 400.0), val(W::WidthSpinBox, 2000.0),
                            val(W::HeightSpinBox, 3000.0), rect(200, 400, 2000, 3000), usable(W::StartXSpinBox),
                            usable(W::WidthSpinBox), usable(W::RulerWidget)}},
                          {W::ScanDpiBox, of(DPI_200),
                           {val(W::StartXSpinBox, 200.0 / 3), val(W::WidthSpinBox, 2000.0 / 3),
                            rect(67, 133, 666, 1000)}}}});
        // A length in millimetres does not depend on the resolution, so scaling must be limited to
        // pixels. Scaling here as well would double the area at 600 dpi.
        cases.push_back({"p" + family + "_ManualMillimetreAreaKeepsItsNumbers",
                         platform,
                         flatbedManual(PaperUnit::Millimetre, 10, 20, 100, 150),
                         {{W::ScanDpiBox, of(DPI_600),
                           {val(W::StartXSpinBox, 10.0), val(W::WidthSpinBox, 100.0), val(W::HeightSpinBox, 150.0)}}}});
        // A damaged resolution cell (no old resolution): the numbers stay as they are.
        cases.push_back({"p" + family + "_NoOldResolutionKeepsTheNumbers",
                         platform,
                         flatbedManual(PaperUnit::Pixel, 100, 200, 1000, 1500),
                         {poke(W::ScanDpiBox, QString("damaged")),
                          {W::ScanDpiBox, of(DPI_600),
                           {val(W::StartXSpinBox, 100.0), val(W::WidthSpinBox, 1000.0), val(W::HeightSpinBox, 1500.0),
                            finite(), val(W::ScanDpiBox, of(DPI_600))}}}});
    }
    // A fixed paper in pixels becomes its size at the new resolution.
    cases.push_back({"p13_FixedPaperPixelsAtTheNewResolution",
                     13,
                     [](ScanParams& p) { p.paper = PaperType::A4; },
                     {{W::ScanDpiBox, of(DPI_600),
                       {val(W::StartXSpinBox, 0), val(W::WidthSpinBox, 4960.0), val(W::HeightSpinBox, 7015.0),
                        locked(W::WidthSpinBox), rect(0, 0, 4960, 7015)}}}});
    // The whole flatbed: 297 x 432 mm on the platform-13 flatbed, 216 x 297 mm for platform 14.
    cases.push_back({"p13_WholeFlatbedIsA3Sized",
                     13,
                     [](ScanParams& p) { p.paper = PaperType::Flatbed; },
                     {{W::ScanDpiBox, of(DPI_600), {val(W::WidthSpinBox, 7015.0), val(W::HeightSpinBox, 10204.0)}}}});
    // The expected pixels are cut down, not rounded: 216 / 25.4 * 600 is 5102.4 and gives 5102,
    // while 297 / 25.4 * 600 is 7015.7 and gives 7015. The height is the same as an A4 page's, so
    // the width is what tells this flatbed from others.
    cases.push_back({"p14_WholeFlatbedIsLetterSized",
                     14,
                     [](ScanParams& p) { p.paper = PaperType::Flatbed; },
                     {{W::ScanDpiBox, of(DPI_600), {val(W::WidthSpinBox, 5102.0), val(W::HeightSpinBox, 7015.0)}}}});
    // Image scaling of platform 13: ranges by resolution, locked at 600 dpi above A4 and at 1200.
    cases.push_back({"p13_ImageScaleRanges",
                     13,
                     [](ScanParams& p) { p.paper = PaperType::A3; },
                     {{W::ScanDpiBox, of(DPI_600), {lst(W::ImageScaleBox, ints({25, 200})), locked(W::ImageScaleBox)}},
                      {W::ScanPaperBox, of(PaperType::A4), {usable(W::ImageScaleBox)}},
                      {W::ScanDpiBox, of(DPI_1200), {locked(W::ImageScaleBox), lst(W::ImageScaleBox, ints({25, 200}))}},
                      {W::ScanPaperBox, of(PaperType::A3), {usable(W::ImageScaleBox)}},
                      {W::ScanDpiBox, of(DPI_150), {lst(W::ImageScaleBox, ints({100, 400})), usable(W::ImageScaleBox)}}}});
    // Platform 14 at 1200 dpi: five options off and locked, noise off and locked.
    cases.push_back({"p14_1200dpiLocksFiveOptions",
                     14,
                     [](ScanParams& p) {
                         // Noise can be used in black and white but not in gray, so this mode is
                         // what lets 300 dpi unlock NoiseBox. After the change to gray it stays
                         // locked at 600 dpi too: leaving 1200 dpi must not unlock it regardless
                         // of the colour mode.
                         p.colorMode = ColorMode::BlackWhite;
                         // This and the options below start switched on, so that 1200 dpi has
                         // something to switch off. Going back to 300 dpi makes them usable again
                         // without switching them on: AutoCropBox is still false.
                         p.imgProc.autoCut = true;
                         p.imgProc.autoDeskew = true;
                         p.imgProc.detectBlankPage = true;
                         p.imgProc.wipeColorType = 1;
                         p.imgProc.noiseSize = 1;
                     },
                     {{W::ScanDpiBox, of(DPI_1200),
                       {locked(W::IdScanBox), locked(W::AutoCropBox), locked(W::AutoCorrectBox),
                        locked(W::SkipBlankPageBox), locked(W::UcrBox), locked(W::NoiseBox), val(W::IdScanBox, false),
                        val(W::AutoCropBox, false), val(W::AutoCorrectBox, false), val(W::SkipBlankPageBox, false),
                        val(W::UcrBox, false), val(W::NoiseBox, of(NoiseOPT::Off))}},
                      {W::ScanDpiBox, of(DPI_300),
                       {usable(W::IdScanBox), usable(W::AutoCropBox), usable(W::AutoCorrectBox),
                        usable(W::SkipBlankPageBox), usable(W::UcrBox), usable(W::NoiseBox), val(W::AutoCropBox, false)}},
                      {W::ScanColorModeBox, of(ColorMode::Gray), {locked(W::NoiseBox)}},
                      {W::ScanDpiBox, of(DPI_600), {locked(W::NoiseBox)}}}});
    return cases;
}

// ---- paper and unit ----
std::vector<RuleCase> paperCases()
{
    std::vector<RuleCase> cases;
    for (int platform : {13}) {
        // This paper allows its width and height to be edited but not its start, and has no
        // canvas. Since 600 dpi is withdrawn, the selection falls to 300. A4 offers 600 again
        // without selecting it, and the step to A5 shows that 600 is not added twice.
        cases.push_back({"p13_Paper63Withdraws600AndSelects300",
                         platform,
                         [](ScanParams& p) {
                             p.source = ScanSrc::Adf;
                             // Starting on the resolution that the paper withdraws forces the rule
                             // to choose another one. From 300 dpi only the list would change.
                             p.resolution = DPI_600;
                         },
                         {{W::ScanPaperBox, of(PaperType::Custom2),
                           {lst(W::ScanDpiBox, dpis({150, 200, 300})), val(W::ScanDpiBox, of(DPI_300)),
                            usable(W::WidthSpinBox), usable(W::HeightSpinBox), locked(W::StartXSpinBox),
                            hidden(W::RulerWidget)}},
                          {W::ScanPaperBox, of(PaperType::A4),
                           {lst(W::ScanDpiBox, dpis({150, 200, 300, 600})), val(W::ScanDpiBox, of(DPI_300)),
                            locked(W::WidthSpinBox), shown(W::RulerWidget)}},
                          {W::ScanPaperBox, of(PaperType::A5), {lst(W::ScanDpiBox, dpis({150, 200, 300, 600}))}}}});
    }
    // Choosing manual unlocks the area and starts it at the corner with the size shown before,
    // 3507 x 2480. Going on to A5 locks it again and takes the paper's own size: 148 mm / 25.4 *
    // 300 gives 1748 and 210 mm gives 2480.
    cases.push_back({"p13_ManualKeepsWidthAndHeight",
                     13,
                     [](ScanParams& p) {
                         p.source = ScanSrc::Flatbed;
                         // A start other than 0 in the template, here and in y below, must not
                         // show through: after the change to manual both boxes and the canvas are
                         // at 0.
                         p.x = 5;
                         p.y = 6;
                     },
                     {{W::ScanPaperBox, of(PaperType::Manual),
                       {val(W::StartXSpinBox, 0.0), val(W::StartYSpinBox, 0.0), val(W::WidthSpinBox, 3507.0),
                        val(W::HeightSpinBox, 2480.0), usable(W::StartXSpinBox), usable(W::HeightSpinBox),
                        usable(W::ClipBtn), val(W::ClipBtn, true), usable(W::RulerWidget), rect(0, 0, 3507, 2480)}},
                      {W::ScanPaperBox, of(PaperType::A5),
                       {val(W::WidthSpinBox, 1748.0), val(W::HeightSpinBox, 2480.0), locked(W::WidthSpinBox),
                        locked(W::ClipBtn), val(W::ClipBtn, false), locked(W::RulerWidget)}}}});
    // The lengths are multiples of 25.4, so inches come out whole: 50.8 gives 2 and 254 gives 10.
    // The second step multiplies by the 300 dpi of the template, so 1 inch becomes 300 pixels and
    // the canvas goes from 1, 2, 10, 5 to 300, 600, 3000, 1500.
    cases.push_back({"p13_MillimetresToInchesDividesBy25_4",
                     13,
                     flatbedManual(PaperUnit::Millimetre, 25.4, 50.8, 254, 127),
                     {{W::UnitBox, of(PaperUnit::Inch),
                       {val(W::StartXSpinBox, 1.0), val(W::StartYSpinBox, 2.0), val(W::WidthSpinBox, 10.0),
                        val(W::HeightSpinBox, 5.0), rect(1, 2, 10, 5), val(W::UnitBox, of(PaperUnit::Inch))}},
                      {W::UnitBox, of(PaperUnit::Pixel),
                       {val(W::StartXSpinBox, 300.0), val(W::WidthSpinBox, 3000.0), rect(300, 600, 3000, 1500)}}}});
    // In inches the size of a fixed paper keeps its fraction, about 8.27 x 11.69 for A4. Cutting
    // to whole numbers belongs to pixels.
    cases.push_back({"p13_StandardPaperInInchesIsItsSize",
                     13,
                     [](ScanParams& p) {
                         p.paper = PaperType::A4;
                         p.unit = PaperUnit::Millimetre;
                     },
                     {{W::UnitBox, of(PaperUnit::Inch),
                       {val(W::StartXSpinBox, 0.0), val(W::WidthSpinBox, 210 / 25.4), val(W::HeightSpinBox, 297 / 25.4)}}}});
    // Pixels without a usable resolution cannot be converted: the numbers stay.
    cases.push_back({"p13_UnitChangeWithoutResolutionKeepsTheNumbers",
                     13,
                     flatbedManual(PaperUnit::Pixel, 100, 200, 1000, 1500),
                     {poke(W::ScanDpiBox, QVariant()),
                      {W::UnitBox, of(PaperUnit::Millimetre),
                       {val(W::StartXSpinBox, 100.0), val(W::WidthSpinBox, 1000.0), finite()}}}});
    // On this platform the custom paper keeps width and height locked and hides the canvas; manual
    // unlocks the boxes and brings the canvas back. Compare platform 13, where Custom2 opens width
    // and height.
    cases.push_back({"p14_ManualOnlyEditsTheArea",
                     14,
                     [](ScanParams& p) { p.paper = PaperType::A4; },
                     {{W::ScanPaperBox, of(PaperType::Custom1),
                       {locked(W::WidthSpinBox), hidden(W::RulerWidget), val(W::ScanDpiBox, of(DPI_300))}},
                      {W::ScanPaperBox, of(PaperType::Manual),
                       {usable(W::WidthSpinBox), usable(W::StartYSpinBox), shown(W::RulerWidget)}}}});
    // Differs from platform 14 in one point: the same paper locks the width but leaves the canvas
    // shown. The two rules cannot be merged without losing this.
    cases.push_back({"p11_CustomPaperKeepsTheCanvas",
                     11,
                     [](ScanParams& p) { p.paper = PaperType::A4; },
                     {{W::ScanPaperBox, of(PaperType::Custom1), {locked(W::WidthSpinBox), shown(W::RulerWidget)}}}});
    // A box always takes the value it is given, but the canvas follows only with manual paper.
    // Width 120 reaches the rectangle at once; after the change to A4 the start box holds 7 while
    // the rectangle stays at 0, 0, 210, 297.
    cases.push_back({"p13_AreaBoxMovesTheSelectionOnlyForManual",
                     13,
                     flatbedManual(PaperUnit::Millimetre, 10, 20, 100, 150),
                     {{W::WidthSpinBox, 120.0, {val(W::WidthSpinBox, 120.0), rect(10, 20, 120, 150)}},
                      {W::ScanPaperBox, of(PaperType::A4), {}},
                      {W::StartXSpinBox, 7.0, {val(W::StartXSpinBox, 7.0), rect(0, 0, 210, 297)}}}});
    return cases;
}

// ---- source ----
std::vector<RuleCase> sourceCases()
{
    std::vector<RuleCase> cases;
    // The feeder does not offer 1200 dpi, so the selection falls to 300. Going back to the flatbed
    // puts 1200 in the list again, but the earlier choice is not restored.
    cases.push_back({"p13_LeavingTheFlatbedAt1200dpiSelects300",
                     13,
                     [](ScanParams& p) {
                         p.source = ScanSrc::Flatbed;
                         p.resolution = DPI_1200;
                     },
                     {{W::ScanSourceBox, of(ScanSrc::Adf),
                       {val(W::ScanDpiBox, of(DPI_300)), lst(W::ScanDpiBox, dpis({150, 200, 300, 600}))}},
                      {W::ScanSourceBox, of(ScanSrc::Flatbed),
                       {val(W::ScanDpiBox, of(DPI_300)), lst(W::ScanDpiBox, dpis({150, 200, 300, 600, 1200}))}}}});
    // Two choices are lost at once: 1200 dpi becomes 300, and manual becomes plain A4, where
    // platforms 11 and 13 take A4 long edge. The ID scan is locked at 1200 dpi, so it must be
    // usable again once the source has lowered the resolution.
    cases.push_back({"p14_LeavingTheFlatbedAt1200dpiSelects300AndA4",
                     14,
                     [](ScanParams& p) {
                         p.source = ScanSrc::Flatbed;
                         p.paper = PaperType::Manual;
                         p.resolution = DPI_1200;
                     },
                     {{W::ScanSourceBox, of(ScanSrc::Adf),
                       {val(W::ScanDpiBox, of(DPI_300)), lst(W::ScanDpiBox, dpis({75, 150, 300, 600})),
                        val(W::ScanPaperBox, of(PaperType::A4)), locked(W::ClipBtn), usable(W::IdScanBox)}}}});
    // A feeder takes no manual area, so the paper changes and the area boxes and clip button are
    // locked. The return to the flatbed frees the preview button but keeps A4 long edge; manual
    // does not come back.
    cases.push_back({"p13_FeederFromManualSelectsA4LongEdge",
                     13,
                     flatbedManual(PaperUnit::Pixel, 1, 2, 300, 400),
                     {{W::ScanSourceBox, of(ScanSrc::Adf),
                       {val(W::ScanPaperBox, of(PaperType::A4LongEdge)), locked(W::ClipBtn), locked(W::WidthSpinBox),
                        locked(W::StartXSpinBox), locked(W::PreviewScanBtn)}},
                      {W::ScanSourceBox, of(ScanSrc::Flatbed),
                       {val(W::ScanPaperBox, of(PaperType::A4LongEdge)), usable(W::PreviewScanBtn)}}}});
    // Entry 3 is the booklet, offered with the duplex feeder. Choosing it and then leaving that
    // source has to undo everything it caused: the entry goes, the split returns to None, the page
    // order is hidden and reset, and blank-page skipping is usable again. The page turn stays
    // locked at Top.
    cases.push_back({"p13_DuplexFeederOffersBookletAndPageTurn",
                     13,
                     feeder(),
                     {{W::ScanSourceBox, of(ScanSrc::AdfDuplex),
                       {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2, 3})), usable(W::FlipDirectionBox)}},
                      {W::ImgSplitBox, of(ImgSplit::Booklet),
                       {shown(W::OrientBox), locked(W::SkipBlankPageBox), hidden(W::OriDirectionBox),
                        hidden(W::FlipDirectionBox), locked(W::MultiStreamBox)}},
                      {W::ScanSourceBox, of(ScanSrc::SeparateDuplex),
                       {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2})), val(W::ImgSplitBox, of(ImgSplit::None)),
                        hidden(W::OrientBox), val(W::OrientBox, of(OriDocSeq::RightToLeft)), usable(W::SkipBlankPageBox),
                        locked(W::FlipDirectionBox), val(W::FlipDirectionBox, of(FlipDirection::Top)),
                        shown(W::OriDirectionBox)}}}});
    // While pages are merged the text direction is forced to Left and locked. The duplex feeder
    // ends the merge, resets its size to A4 and locks it; the single-sided feeder makes it usable
    // again but leaves it at None. Choosing None at the end must give back Up from the template,
    // not Left.
    cases.push_back({"p13_MergeBelongsToTheFeeder",
                     13,
                     feederWithDirections(),
                     {{W::ImgMergeBox, of(ImgMerge::TwoInOne),
                       {shown(W::MergeSizeBox), locked(W::MultiStreamBox), locked(W::ImgSplitBox),
                        locked(W::OriDirectionBox), val(W::OriDirectionBox, of(OriDirection::Left))}},
                      {W::ScanSourceBox, of(ScanSrc::AdfDuplex),
                       {val(W::ImgMergeBox, of(ImgMerge::None)), locked(W::ImgMergeBox), hidden(W::MergeSizeBox),
                        val(W::MergeSizeBox, A4), usable(W::OriDirectionBox)}},
                      {W::ScanSourceBox, of(ScanSrc::Adf), {val(W::ImgMergeBox, of(ImgMerge::None)), usable(W::ImgMergeBox)}},
                      {W::ImgMergeBox, of(ImgMerge::None), {usable(W::OriDirectionBox), val(W::OriDirectionBox, of(OriDirection::Up))}}}});
    // Platform 11: a feeder leaves whole flatbed and manual for A4 long edge; booklet with the duplex feeder.
    cases.push_back({"p11_FeederFromWholeFlatbedSelectsA4LongEdge",
                     11,
                     [](ScanParams& p) {
                         p.source = ScanSrc::Flatbed;
                         // The paper is replaced in both directions when the new source cannot
                         // take it: whole flatbed on the way to the feeder, and automatic on the
                         // way back. Letter suits both and survives the last change. The steps
                         // without checks only set the paper for the next source change.
                         p.paper = PaperType::Flatbed;
                     },
                     {{W::ScanSourceBox, of(ScanSrc::Adf), {val(W::ScanPaperBox, of(PaperType::A4LongEdge))}},
                      {W::ScanPaperBox, of(PaperType::Auto), {}},
                      {W::ScanSourceBox, of(ScanSrc::Flatbed), {val(W::ScanPaperBox, of(PaperType::A4LongEdge))}},
                      {W::ScanPaperBox, of(PaperType::Letter), {}},
                      {W::ScanSourceBox, of(ScanSrc::AdfDuplex), {val(W::ScanPaperBox, of(PaperType::Letter))}}}});
    // The booklet needs two things at once, the duplex feeder and blank-page skipping switched
    // off. Returning to the duplex feeder with skipping on must not bring entry 3 back; switching
    // it off then does. The page order is changed first so that its reset to right-to-left can be
    // seen.
    cases.push_back({"p11_BookletWithTheDuplexFeederWhileBlankPagesStay",
                     11,
                     feeder(ScanSrc::AdfDuplex),
                     {{W::ImgSplitBox, of(ImgSplit::Booklet), {shown(W::OrientBox), locked(W::SkipBlankPageBox)}},
                      {W::OrientBox, of(OriDocSeq::BottomToTop), {}},
                      {W::ScanSourceBox, of(ScanSrc::Adf),
                       {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2})), val(W::ImgSplitBox, of(ImgSplit::None)),
                        hidden(W::OrientBox), val(W::OrientBox, of(OriDocSeq::RightToLeft)), usable(W::SkipBlankPageBox)}},
                      {W::SkipBlankPageBox, true, {}},
                      {W::ScanSourceBox, of(ScanSrc::AdfDuplex), {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2}))}},
                      {W::SkipBlankPageBox, false, {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2, 3}))}}}});
    // Here the booklet entry stays in the list with the single-sided feeder, unlike on platforms
    // 11 and 13. The merge is still dropped when the source becomes automatic, together with its
    // size, and the papers are narrowed to those of that source.
    cases.push_back({"p14_SourceLeavesSplitsAlone",
                     14,
                     feeder(ScanSrc::AdfDuplex),
                     {{W::ScanSourceBox, of(ScanSrc::Adf), {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2, 3}))}},
                      {W::ImgMergeBox, of(ImgMerge::FourInOne), {shown(W::MergeSizeBox)}},
                      {W::ScanSourceBox, of(ScanSrc::Auto),
                       {val(W::ImgMergeBox, of(ImgMerge::None)), hidden(W::MergeSizeBox), val(W::MergeSizeBox, A4),
                        lst(W::ScanPaperBox, listOf<PaperType>({1, 3, 5, 10, 12, 33, 29}))}}}});
    // The preview needs both the flatbed and a single output. Choosing two outputs locks it
    // although the source has not changed, and going back to one output must unlock it again.
    cases.push_back({"base_PreviewOnlyOnTheFlatbed",
                     13,
                     feeder(),
                     {{W::ScanSourceBox, of(ScanSrc::Flatbed), {usable(W::PreviewScanBtn)}},
                      {W::MultiStreamBox, of(MultiType::ColorGray),
                       {locked(W::PreviewScanBtn), locked(W::ImgSplitBox), locked(W::ImgMergeBox)}},
                      {W::MultiStreamBox, of(MultiType::Single), {usable(W::PreviewScanBtn), usable(W::ImgSplitBox)}},
                      {W::ScanSourceBox, of(ScanSrc::Separate), {locked(W::PreviewScanBtn)}}}});
    return cases;
}

// ---- ID scan ----
std::vector<RuleCase> idScanCases()
{
    std::vector<RuleCase> cases;
    for (int platform : {11, 13, 14}) {
        // The platform-11 source rule runs again with the flatbed, which takes no merge.
        // It also leaves blank-page skipping usable (the split is not the booklet).
        const QVariant mergeAfter = of(platform == 11 ? ImgMerge::None : ImgMerge::TwoInOne);
        // Used for the check made while the ID scan is on. Skipping is off in value on all three
        // platforms; they differ in whether the user may touch it.
        const bool skipUsable = platform == 11;
        // Switching on forces the flatbed, A5 long edge (210 x 148 mm, 2480 x 1748 pixels at 300
        // dpi) and 100 percent scaling, and switches the options off. Switching off gives back the
        // earlier paper, options and colour correction, with the canvas at 2480 x 3507. The source
        // is the exception: it becomes usable but stays on the flatbed.
        cases.push_back({"p" + std::to_string(platform) + "_IdScanOnAndOff",
                         platform,
                         [](ScanParams& p) {
                             p.source = ScanSrc::Adf;
                             p.paper = PaperType::A4;
                             // The options must be on before the ID scan starts, or giving them
                             // back could not be told from leaving them off.
                             p.imgProc.autoCut = true;
                             p.imgProc.reverseColor = true;
                             p.imgProc.detectBlankPage = true;
                             // The number for two pages in one, which platforms 13 and 14 show
                             // again after the ID scan. Platform 11 ends at None instead.
                             p.imgProc.imgMerge = 1;
                         },
                         {{W::IdScanBox, true,
                           {val(W::ScanSourceBox, of(ScanSrc::Flatbed)), locked(W::ScanSourceBox),
                            val(W::ScanPaperBox, of(PaperType::A5LongEdge)), locked(W::ScanPaperBox),
                            locked(W::PreviewScanBtn), val(W::AutoCropBox, false), locked(W::AutoCropBox),
                            val(W::ReverseImgBox, false), val(W::SkipBlankPageBox, false), usable(W::SkipBlankPageBox, skipUsable),
                            val(W::ImgMergeBox, of(ImgMerge::None)), locked(W::ImgMergeBox), locked(W::ImgSplitBox),
                            locked(W::MultiStreamBox), val(W::ColorCorrectBox, of(ColorCorrect::Image)),
                            val(W::ImageScaleBox, 100), locked(W::ImageScaleBox), rect(0, 0, 2480, 1748)}},
                          {W::IdScanBox, false,
                           {val(W::ScanSourceBox, of(ScanSrc::Flatbed)), usable(W::ScanSourceBox),
                            val(W::ScanPaperBox, of(PaperType::A4)), usable(W::ScanPaperBox), val(W::AutoCropBox, true),
                            usable(W::AutoCropBox), val(W::SkipBlankPageBox, true), val(W::ReverseImgBox, true),
                            val(W::ImgMergeBox, mergeAfter), val(W::ColorCorrectBox, of(ColorCorrect::ImageText)),
                            rect(0, 0, 2480, 3507)}}}});
    }
    return cases;
}

// ---- image options ----
std::vector<RuleCase> imageCases()
{
    std::vector<RuleCase> cases;
    // The outputs on offer depend on the colour mode, and a list with a single entry is locked.
    // Changing from gray to colour withdraws the selected gray and black-and-white output, so the
    // selection becomes single, and that in turn must free merge and split. Noise switched on in
    // black and white has to be off again in gray.
    cases.push_back({"base_ColourModesAndMultiOutput",
                     13,
                     feeder(),
                     {{W::ScanColorModeBox, of(ColorMode::Gray),
                       {lst(W::MultiStreamBox, listOf<MultiType>({0, 3})), usable(W::MultiStreamBox), locked(W::NoiseBox)}},
                      {W::MultiStreamBox, of(MultiType::GrayBlackWhite),
                       {locked(W::ImgMergeBox), locked(W::ImgSplitBox), locked(W::PreviewScanBtn)}},
                      {W::ScanColorModeBox, of(ColorMode::Color),
                       {lst(W::MultiStreamBox, listOf<MultiType>({0, 2, 1, 4})), val(W::MultiStreamBox, of(MultiType::Single)),
                        usable(W::ImgMergeBox), usable(W::ImgSplitBox)}},
                      {W::ScanColorModeBox, of(ColorMode::Auto),
                       {lst(W::MultiStreamBox, listOf<MultiType>({0})), locked(W::MultiStreamBox)}},
                      {W::ScanColorModeBox, of(ColorMode::BlackWhite),
                       {usable(W::NoiseBox), shown(W::ThresholdSlider), hidden(W::GammaSlider), hidden(W::ContrastSlider),
                        hidden(W::BrightSlider), locked(W::MultiStreamBox), usable(W::ImgMergeBox)}},
                      {W::NoiseBox, of(NoiseOPT::On), {val(W::NoiseBox, of(NoiseOPT::On))}},
                      {W::ScanColorModeBox, of(ColorMode::Gray),
                       {val(W::NoiseBox, of(NoiseOPT::Off)), locked(W::NoiseBox), hidden(W::ThresholdSlider),
                        shown(W::GammaSlider)}}}});
    // Either choice locks the other until it is set back to None, so both can never be active
    // together. Two pages is not the booklet, so the page order stays hidden and blank-page
    // skipping stays usable.
    cases.push_back({"base_MergeAndSplitExcludeEachOther",
                     13,
                     feeder(),
                     {{W::ImgSplitBox, of(ImgSplit::TwoPages),
                       {locked(W::MultiStreamBox), locked(W::ImgMergeBox), hidden(W::OrientBox), usable(W::SkipBlankPageBox)}},
                      {W::ImgSplitBox, of(ImgSplit::None), {usable(W::MultiStreamBox), usable(W::ImgMergeBox)}},
                      {W::ImgMergeBox, of(ImgMerge::NineInOne), {shown(W::MergeSizeBox), locked(W::ImgSplitBox)}}}});
    // The booklet entry is appended once, however often blank pages are switched off.
    cases.push_back({"base_SkipBlankPagesOnOffOff",
                     13,
                     feeder(ScanSrc::AdfDuplex),
                     {{W::SkipBlankPageBox, true, {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2}))}},
                      {W::SkipBlankPageBox, false, {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2, 3}))}},
                      {W::SkipBlankPageBox, false, {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2, 3}))}}}});
    // The counterpart with the single-sided feeder: switching blank pages off must not add the
    // booklet entry, because the source does not allow it.
    cases.push_back({"base_SkipBlankPagesOtherSourceLeavesSplits",
                     13,
                     feeder(),
                     {{W::SkipBlankPageBox, true, {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2}))}},
                      {W::SkipBlankPageBox, false, {lst(W::ImgSplitBox, listOf<ImgSplit>({0, 1, 2}))}}}});
    // Whichever of the two is switched on clears and locks the other. The whitening button follows
    // the value of the box, not its lock: after edge-to-edge is switched off the box is usable but
    // still unticked, so the button remains locked.
    cases.push_back({"base_EdgeToEdgeAndWhiteningExcludeEachOther",
                     13,
                     feeder(),
                     {{W::SideBySideBox, true, {val(W::WhiteningBox, false), locked(W::WhiteningBox), locked(W::WhiteningBtn)}},
                      {W::SideBySideBox, false, {usable(W::WhiteningBox), locked(W::WhiteningBtn)}},
                      {W::WhiteningBox, true, {usable(W::WhiteningBtn), locked(W::SideBySideBox), val(W::SideBySideBox, false)}},
                      {W::WhiteningView, of(WhiteningData{3, 4, 5, 6}), {val(W::WhiteningView, of(WhiteningData{3, 4, 5, 6}))}},
                      {W::WhiteningBox, false, {locked(W::WhiteningBtn), usable(W::SideBySideBox)}}}});
    // Manual shows the template's numbers and unlocks the sliders; automatic shows 10, 0, 0 and
    // 127 and locks them. The gamma of 35 set in between is not kept by automatic. A mode the rule
    // does not know, here 7, gives zeros and locks as well.
    cases.push_back({"base_AdjustmentModes",
                     13,
                     [](ScanParams& p) {
                         // The four numbers differ from each other and from the automatic ones, so
                         // a value that lands in the wrong slider, or is not loaded, makes a check
                         // fail.
                         p.imgProc.gamma = 22;
                         p.imgProc.brightness = -30;
                         p.imgProc.contrast = 40;
                         p.imgProc.threshold = 99;
                     },
                     {{W::AdjustBox, of(AdjustMode::Manual),
                       {val(W::GammaSlider, 22), val(W::BrightSlider, -30), val(W::ContrastSlider, 40),
                        val(W::ThresholdSlider, 99), usable(W::GammaSlider), usable(W::ThresholdSlider)}},
                      {W::GammaSlider, 35, {val(W::GammaSlider, 35), lst(W::GammaSlider, {})}},
                      {W::AdjustBox, of(AdjustMode::Auto),
                       {val(W::GammaSlider, 10), val(W::BrightSlider, 0), val(W::ContrastSlider, 0),
                        val(W::ThresholdSlider, 127), locked(W::GammaSlider), locked(W::ContrastSlider)}},
                      {W::AdjustBox, 7, {val(W::GammaSlider, 0), val(W::ThresholdSlider, 0), locked(W::GammaSlider)}}}});
    // These rules store the new value and leave the rest of the cell alone: a scale of 150 keeps
    // the range 100 to 400, and a new colour correction keeps its three choices in the same order.
    cases.push_back({"base_PlainRulesRecordTheValue",
                     13,
                     feeder(),
                     {{W::AutoCropBox, true, {val(W::AutoCropBox, true)}},
                      {W::DescreenBox, true, {val(W::DescreenBox, true), shown(W::DescreenBox), usable(W::DescreenBox)}},
                      {W::ImageScaleBox, 150, {val(W::ImageScaleBox, 150), lst(W::ImageScaleBox, ints({100, 400}))}},
                      {W::ColorCorrectBox, of(ColorCorrect::Text),
                       {val(W::ColorCorrectBox, of(ColorCorrect::Text)), lst(W::ColorCorrectBox, listOf<ColorCorrect>({2, 1, 3}))}}}});
    // A split hides the text direction and the page turn and sets both to None, so no hidden
    // direction stays in force. Ending the split shows them again with Up and Top, not None.
    cases.push_back({"p13_SplitHidesBothDirections",
                     13,
                     feederWithDirections(),
                     {{W::ImgSplitBox, of(ImgSplit::TwoPages),
                       {hidden(W::OriDirectionBox), val(W::OriDirectionBox, of(OriDirection::None)), hidden(W::FlipDirectionBox),
                        val(W::FlipDirectionBox, of(FlipDirection::None))}},
                      {W::ImgSplitBox, of(ImgSplit::None),
                       {shown(W::OriDirectionBox), val(W::OriDirectionBox, of(OriDirection::Up)), shown(W::FlipDirectionBox),
                        val(W::FlipDirectionBox, of(FlipDirection::Top))}}}});
    return cases;
}

// ---- damaged input ----
std::vector<RuleCase> badInputCases()
{
    std::vector<RuleCase> cases;
    for (int platform : {11, 13, 14}) {
        // A template without a resolution shows 300 dpi; the canvas uses it too.
        cases.push_back({"p" + std::to_string(platform) + "_ZeroDpiTemplateShows300",
                         platform,
                         [](ScanParams& p) {
                             // Scaling by new over old resolution would divide by this zero, so
                             // the model has to put 300 dpi in its place before the first change.
                             p.resolution = Resolution(0, 0);
                             // Manual, so that the width is scaled from its present number: 3507
                             // at 300 dpi becomes 7014 at 600. Computing it again from 297 mm
                             // would give 7015.
                             p.paper = PaperType::Manual;
                         },
                         {{W::ScanDpiBox, of(DPI_300), {val(W::ScanDpiBox, of(DPI_300))}},
                          {W::ScanDpiBox, of(DPI_600), {val(W::WidthSpinBox, 7014.0), finite()}}}});
    }
    // A value that cannot be read as the expected type acts as entry 0: the split becomes None,
    // and a resolution handed to the paper box selects A3. The resolution box differs: it keeps
    // the text as given, and the area must still be finite.
    cases.push_back({"base_UnreadableValuesCountAsZero",
                     13,
                     feeder(),
                     {{W::ScanColorModeBox, QString("grey?"), {lst(W::MultiStreamBox, listOf<MultiType>({0})), locked(W::MultiStreamBox)}},
                      {W::ImgSplitBox, QVariant(), {val(W::ImgSplitBox, of(ImgSplit::None)), usable(W::ImgMergeBox)}},
                      {W::ScanPaperBox, of(DPI_300), {val(W::ScanPaperBox, of(PaperType::A3)), finite()}},
                      {W::ScanDpiBox, QString("fast"), {val(W::ScanDpiBox, QString("fast")), finite()}}}});
    return cases;
}

// Collects the groups into one list for the suite. A new group has to be named here, or its cases
// are built by nobody and never run.
std::vector<RuleCase> allCases()
{
    std::vector<RuleCase> all;
    // The functions return lists by value and the braces hold them for the length of the loop.
    // Their elements are constant, so the cases are copied into `all` rather than moved.
    for (auto cases : {resolutionCases(), paperCases(), sourceCases(), idScanCases(), imageCases(), badInputCases()})
        all.insert(all.end(), cases.begin(), cases.end());
    return all;
}

// Turns each entry of allCases() into a test of its own, named after the case, such as
// Settings/Rules.CellsAfterEachChange/p13_ImageScaleRanges. Without the name function the tests
// would be numbered, and their names would shift whenever a case is inserted.
INSTANTIATE_TEST_SUITE_P(Settings, Rules, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

}  // namespace
