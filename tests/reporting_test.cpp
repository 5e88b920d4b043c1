// Reporting and the common shape of an export.
#include <gtest/gtest.h>

#include <stdexcept>

#include "installer/failure.h"
#include "installer/uSetupCommon.h"
#include "tests/support/record_builder.h"
#include "tests/support/test_machine.h"

namespace ovsetup::installer {
namespace {

using testing::MakeMachine;
using testing::RecordBuilder;
using testing::RecordingPlatform;

RecordingPlatform Win10() { return RecordingPlatform(MakeMachine(2, 10, 0)); }

TEST(Reporting, BoxesUnlessUnattended) {
  auto p = Win10();
  ModuleState state;
  ReportError(p.os(), state, "broken");
  ReportInformation(p.os(), state, "fyi");
  ASSERT_EQ(p.boxes.size(), 2u);
  EXPECT_EQ(p.boxes[0].caption, "Error");
  EXPECT_EQ(p.boxes[0].style, platform::kMbOk | platform::kMbIconError);
  EXPECT_EQ(p.boxes[1].caption, "Information");
  EXPECT_EQ(p.boxes[1].style, platform::kMbOk | platform::kMbIconInformation);
  EXPECT_EQ(p.debug, (std::vector<std::string>{"broken", "fyi"}));

  state.Unattended = true;
  ReportError(p.os(), state, "quiet");
  ReportInformation(p.os(), state, "quiet too");
  EXPECT_EQ(p.boxes.size(), 2u);
  EXPECT_EQ(p.debug.back(), "quiet too");
}

TEST(RunExport, ReportsAFailureWithThePrefixAndReturnsTheFailureValue) {
  auto p = Win10();
  ModuleState state;
  RecordBuilder b;
  ExportShape shape{"An error occurred Installing the TDI Driver :\r\n", 0,
                    FailureReport::kErrorBox, false};
  const auto result = RunExport(p.os(), state, b.record(), shape, [](ExportContext& c) {
    c.Set("WRITTEN", "before");
    throw Failure("disk on fire");
    return -1;
  });
  EXPECT_EQ(result, 0);
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].text, "An error occurred Installing the TDI Driver :\r\ndisk on fire");
  // Variables written before the failure stay written.
  EXPECT_EQ(b.ValueSlot(0), "before");
}

TEST(RunExport, CatchesEverythingAndHonoursTheShape) {
  auto p = Win10();
  ModuleState state;
  RecordBuilder b;
  b.Var("UNATTENDED", "1");
  ExportShape quiet{"Q: ", -1, FailureReport::kDebugOnly, true};
  EXPECT_EQ(RunExport(p.os(), state, b.record(), quiet, [](ExportContext&) -> std::int32_t {
              throw 42;  // not even an exception class
            }),
            -1);
  EXPECT_TRUE(state.Unattended);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(p.debug, (std::vector<std::string>{"Q: Unknown failure"}));

  // The flag is refreshed only by exports that load it.
  RecordBuilder attended;
  ExportShape as_is{"", 0, FailureReport::kErrorBox, false};
  EXPECT_EQ(RunExport(p.os(), state, attended.record(), as_is, [](ExportContext&) { return -1; }),
            -1);
  EXPECT_TRUE(state.Unattended);
}

TEST(OSFailure, FormatsTheSystemText) {
  EXPECT_STREQ(OSFailure(5).what(), "System Error.  Code: 5.\r\nAccess is denied.");
  EXPECT_STREQ(OSFailure(0).what(), "A call to an OS function failed");
}

}  // namespace
}  // namespace ovsetup::installer
