#include "WindowTestSupport.h"
#include "ui/WindowLook.h"
#include "ui/uMakeScript.h"
#include "ui/uOrvandel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Both windows as start-up creates them, each with its outer frame at 96 dpi and the inside
// that a frame of 4-pixel borders and a 19-pixel caption leaves of it.
struct WindowDesign {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> create;
    QRect outer;
    QSize inside;
};

const WindowDesign Windows[] = {
    {"start window", [] { return std::make_unique<TStartForm>(CreateZipCtl, ""); }, {353, 204, 497, 418}, {489, 391}},
    {"script editor", [] { return std::make_unique<TMakeScriptForm>(); }, {364, 225, 412, 442}, {404, 415}},
};

using WindowFrame = WindowTest;

TEST_F(WindowFrame, BothWindowsHaveTheOuterSizeOfTheirDesign)
{
    for (const WindowDesign& design : Windows) {
        const auto window = design.create();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const int digitHeight = DigitHeight(window->font());
        EXPECT_EQ(window->size(), ScaledToDigitHeight(QRect(QPoint(), design.inside), digitHeight).size()) << design.name;
    }
}

// The desktop sizes a window in resize steps from its base size; scaled, Qt sends a step of 2 and
// an unset base size of -1 x -1 as -2 x -2, and fluxbox then makes the window 65534 pixels square.
TEST_F(WindowFrame, BothWindowsTellTheDesktopABaseSizeOfNothing)
{
    for (const WindowDesign& design : Windows) {
        const auto window = design.create();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_NE(window->windowHandle(), nullptr) << design.name;
        const QSize base = window->windowHandle()->baseSize();
        EXPECT_TRUE(base == QSize(0, 0)) << design.name << ": " << base.width() << " x " << base.height();
    }
}

// At QT_SCALE_FACTOR=2 a 1280 x 1024 screen holds 640 x 512 window pixels: the designed places
// no longer fit, and the windows move onto it.
TEST_F(WindowFrame, BothWindowsOpenWhollyOnTheScreen)
{
    for (const WindowDesign& design : Windows) {
        const auto window = design.create();
        const int digitHeight = DigitHeight(window->font());
        const QRect designed = ScaledToDigitHeight(design.outer, digitHeight);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

        const QRect outer(window->pos(), designed.size());
        EXPECT_TRUE(available.contains(outer)) << design.name;
        EXPECT_TRUE(available.contains(window->frameGeometry())) << design.name;
        // Each coordinate is the designed one, or the least move: the window touches the edge.
        EXPECT_TRUE(outer.left() == designed.left() || outer.right() == available.right()) << design.name;
        EXPECT_TRUE(outer.top() == designed.top() || outer.bottom() == available.bottom()) << design.name;
        if (available.contains(designed)) {
            EXPECT_EQ(outer.topLeft(), designed.topLeft()) << design.name;
        }
    }
}

TEST(PlaceOnScreen, KeepsThePlaceWhereItFitsElseMovesTheLeast)
{
    const QRect screen(0, 0, 640, 512);
    struct Case {
        QRect outer;
        QPoint expected;
    };
    const Case cases[] = {
        {{100, 50, 400, 300}, {100, 50}},  // fits: stays
        {{353, 204, 497, 418}, {143, 94}},  // beyond the right and the bottom
        {{-20, -5, 100, 100}, {0, 0}},  // beyond the left and the top
        {{300, 10, 497, 100}, {143, 10}},  // only across
        {{10, 0, 700, 600}, {0, 0}},  // larger than the screen: its top left on it
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceOnScreen(c.outer, screen), c.expected) << c.outer.x() << ", " << c.outer.y();
    // A second screen to the right: the window moves onto its left edge.
    EXPECT_EQ(PlaceOnScreen({353, 204, 497, 418}, {1280, 24, 640, 488}), QPoint(1280, 24 + 70));
}

}  // namespace
