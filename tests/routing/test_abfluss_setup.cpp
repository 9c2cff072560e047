// Set-up of the channel-routing module from "[routing_model]": the grammar of
// the routing descriptions, the tables handed to irrigation, the area
// shares, the listings, every refusal, and the number of initial routings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "routing/abfluss_fixture.h"
#include "routing/internal_connections.h"
#include "routing/routing_descriptions.h"

namespace test_abfluss_setup {

namespace {

// Codes 1 to 4 take shares 0.1, 0.2, 0.3 and 0.4 of a 100 km2 zone grid, so subbasin k covers 10·k
// km2. The share and area checks below rest on these numbers.
routing_zones four_subbasins() { return routing_zones({1, 2, 3, 4}, {0.1, 0.2, 0.3, 0.4}, 100); }

TEST(AbflussSetup, DescriptionsBuildReachesTablesAndListings) {
  routing_fixture rf(four_subbasins());
  routing_section s;
  // Lines after a TG line join its description until the next TG. Description 1 is TG 1 with no
  // channel, and description 2 is TG 4 with the SUMTRIB of 2 and 3 and the OL of 1. That gives 2
  // reaches and 3 tributaries.
  s.descriptions = {"TG 1 (AT= 20, phi= 1.0)", "TG 4 (AT= 100.0009, phi= 1.0)",
                    " SUMTRIB 2&3 " + channel_values(), " OL 1 " + channel_values()};
  abflussmodellklasse& m = rf.build(s);
  ASSERT_EQ(rf.status, 0) << rf.f.console();
  ASSERT_EQ(m.reach_count(), 2);
  const std::string log = rf.f.console();
  EXPECT_TRUE(logged(log, "number inbetween areas (routings)    : 2"));
  EXPECT_TRUE(logged(log, "number tributaries  total      (OL)  : 3"));
  EXPECT_TRUE(logged(log, "so the total of routingchannels is   : 2"));
  EXPECT_TRUE(logged(log, "reading routing description 2"));

  // OL entries come first in the tributary list and the entry numbers.
  const routing_target_table& t = *m.get_routing_target();
  // OL 1 takes the first tributary slot although its line follows the SUMTRIB line. The SUMTRIB
  // codes 2 and 3 follow it.
  EXPECT_EQ(t.tributaries[1], 1);
  EXPECT_EQ(t.tributaries[2], 2);
  EXPECT_EQ(t.tributaries[3], 3);
  // Subbasin 4 is the outlet and no tributary of any description, so its slot stays 0.
  EXPECT_EQ(t.tributaries[4], 0);
  EXPECT_EQ(t.downstream[1], 4);
  EXPECT_EQ(t.downstream[3], 4);
  // Nothing lies below the outlet: 0 marks the end of the routing.
  EXPECT_EQ(t.downstream[4], 0);
  EXPECT_EQ(t.description[1], 1);
  // Subbasins are mapped to the description that names them as TG: 1 to the first, 4 to the
  // second.
  EXPECT_EQ(t.description[4], 2);
  EXPECT_EQ(m.reach(2).channel(1).code, 1);
  EXPECT_EQ(m.reach(2).channel(2).code, 2);

  // Shares: the outlet of 4 covers 0.1 + 0.2 + 0.3 + 0.4 of the basin.
  const abfrel_table& r = *m.get_abfrel();
  EXPECT_NEAR(r.area_share[4], 1.0, 1e-15);
  // Channel 0 is the reach's own subbasin (0.4). Channel 1 carries subbasin 1 (0.1) and channel 2
  // the SUMTRIB of 2 and 3 (0.2 + 0.3 = 0.5). Together they give the 1.0 of the outlet.
  EXPECT_NEAR(m.reach(2).channel(0).share, 0.4, 1e-15);
  EXPECT_NEAR(m.reach(2).channel(1).share, 0.1, 1e-15);
  EXPECT_NEAR(m.reach(2).channel(2).share, 0.5, 1e-15);
  // Reach 1: 20 km2 given, 0.1 x 100 km2 on the zone grid.
  EXPECT_TRUE(logged(log, "INFO: Basin 1: area in contr.file: "));
  // 20 km2 differs from the zone grid's 10 km2, so the grid's value replaces it and the INFO line
  // above is written.
  EXPECT_NEAR(m.reach(1).reach_area(), 10, 1e-12);
  // 100.0009 km2 lies within 0.001 km2 of the zone grid's 100 km2: kept.
  EXPECT_FALSE(logged(log, "INFO: Basin 4:"));
  // Exact equality: the given area is kept unrounded, not replaced by 100.
  EXPECT_EQ(m.reach(2).reach_area(), 100.0009);

  // Tables are numbered by channel code: 002 is the SUMTRIB channel and 001 the OL channel. Each
  // begins with a heading naming its tributaries and outlet.
  const std::string sumtrib = read_file(rf.f.cd.dir.file("wq_table.002"));
  EXPECT_EQ(sumtrib.rfind("waterlevel-discharge-table for the channel of subbasins 2 and 3 to "
                          "the outlet of subbasin 4\n",
                          0),
            0u);
  const std::string ol = read_file(rf.f.cd.dir.file("wq_table.001"));
  EXPECT_EQ(ol.rfind("waterlevel-discharge-table for the channel of subbasin 1 to the outlet of "
                     "subbasin 4\n",
                     0),
            0u);
  // The listing prints k as given: 2 h and 4 h at hourly steps.
  EXPECT_NE(ol.find("storage constant mean channel [h] :    2.00\n"), std::string::npos);
}

TEST(AbflussSetup, SubstringsAreCountedOverlapping) {
  // "&&" is found at positions 0 and 1 of "&&&". The count restarts one character after each
  // match, so it gives 2 where a non-overlapping search would give 1.
  EXPECT_EQ(count_substring("&&&", "&&"), 2);
  EXPECT_EQ(count_substring("SUMTRIB 1&2&3", "&"), 2);
  EXPECT_EQ(count_substring("OL 1 OL 2", "OL"), 2);
  // An empty text holds no match.
  EXPECT_EQ(count_substring("", "OL"), 0);
}

TEST(AbflussSetup, GrammarOfOneDescription) {
  // Several lines give the text of one line; OL is numbered before SUMTRIB
  // whatever their order.
  const std::string ol = " OL 1 " + channel_values(1);
  const std::string sum = " SUMTRIB 2&3&5 " + channel_values(2);
  // The same three parts are given once as three lines and once as one line. Both must parse the
  // same.
  const routing_description split = parse_description({"TG 4 (A= 1, f= 1)", sum, ol}, 1);
  // Joined without separators, the parts still split at their keywords.
  const routing_description one = parse_description({"TG 4 (A= 1, f= 1)" + sum + ol}, 1);
  for (const routing_description* d : {&split, &one}) {
    ASSERT_EQ(d->ol.size(), 1u);
    ASSERT_EQ(d->sumtrib.size(), 1u);
    EXPECT_EQ(d->ol[0].entry_number, 1);
    EXPECT_EQ(d->ol[0].values[0], 1);
    EXPECT_EQ(d->sumtrib[0].entry_number, 2);
    EXPECT_EQ(d->sumtrib[0].code, 2);
    // The first code after SUMTRIB is the entry's code. The codes after each "&" are listed
    // separately.
    EXPECT_EQ(d->sumtrib[0].listed, (std::vector<int>{3, 5}));
    EXPECT_EQ(d->sumtrib[0].values[0], 2);
    // "2&3&5" holds two ampersands.
    EXPECT_EQ(d->counts[KW_AMP], 2);
  }
  // The leading "(" of the channel values is dropped because the ZL text already opened its
  // bracket. "extern in.txt 3 2" gives the file, the start row and the first tracer column.
  const routing_description zl =
      parse_description({"TG 4 (A= 3.5, f= 0.9) ZL 1 (mode= extern in.txt 3 2, " +
                         channel_values().substr(1)},
                        1);
  ASSERT_EQ(zl.zl.size(), 1u);
  EXPECT_EQ(zl.area, 3.5);
  EXPECT_EQ(zl.factor, 0.9);
  EXPECT_EQ(zl.zl[0].kind, INFLOW_EXTERN);
  EXPECT_EQ(zl.zl[0].file, "in.txt");
  EXPECT_EQ(zl.zl[0].start_row, 3);
  EXPECT_EQ(zl.zl[0].first_tracer_column, 2);
  EXPECT_EQ(zl.zl[0].values[9], 20);
}

// Each case gives the description lines, the status the build must leave, and a part of the
// console text that must appear.
struct refusal_case {
  const char* name;
  std::vector<std::string> lines;
  int code;
  const char* message;
};

// The expected codes group the refusals: 38 for unreadable text, 40 for an overlong line, 41 for
// subbasin codes and topology, 42 for inflows, 35 for reservoirs and 44 for abstractions.
TEST(AbflussSetup, RefusedDescriptions) {
  const std::string v = channel_values();
  const std::vector<refusal_case> cases = {
      {"unknown TG", {"TG 9 (A= 1, f= 1)"}, 41, "FATAL: there is no subbasin with code 9"},
      {"unknown OL", {"TG 4 (A= 1, f= 1)", "OL 9 " + v}, 41,
       "FATAL: there cant be a tributary with code 9 for no subbasin (according to zones)\n"},
      {"OL into itself", {"TG 4 (A= 1, f= 1)", "OL 4 " + v}, 41,
       "FATAL: subbasin 4: code of tributary 1 (4) is equal to subbasin code!"},
      {"unknown code after &", {"TG 4 (A= 1, f= 1)", "SUMTRIB 2&9 " + v}, 41,
       "FATAL: there cant be a tributary with code 9 for no subbasin"},
      {"code after & into itself", {"TG 4 (A= 1, f= 1)", "SUMTRIB 2&4 " + v}, 41,
       "is equal to subbasin code!"},
      {"ten codes after &", {"TG 4 (A= 1, f= 1)", "SUMTRIB 1&2&3&1&2&3&1&2&3&1&2 " + v}, 41,
       "more than 9 codes after \"&\""},
      {"ZL beyond the inflows", {"TG 4 (A= 1, f= 1)", "ZL 2 (m= constant 1, " + v.substr(1)}, 42,
       "FATAL: there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 "
       "to at least 2! in routing_model"},
      {"ZL number 0", {"TG 4 (A= 1, f= 1)", "ZL 0 (m= constant 1, " + v.substr(1)}, 42,
       "there is/are only 1 inflow(s)"},
      {"ZL modus", {"TG 4 (A= 1, f= 1)", "ZL 1 (m= fancy " + v.substr(1)}, 42,
       "FATAL: the modus \"fancy\" is not supported for inflow 1"},
      {"SP in a file name",
       {"TG 4 (A= 1, f= 1)", "ZL 1 (m= extern flowSP1.txt 2 1, " + v.substr(1)}, 38,
       "\"SP\" stands inside another entry in the line:\nZL 1 (m= extern flowSP1.txt"},
      {"AL in a remark", {"TG 4 (A= 1, f= 1)", "OL 1 NATURAL bed " + v}, 38,
       "in the line:\nOL 1 NATURAL bed"},
      {"blank before &", {"TG 4 (A= 1, f= 1)", "SUMTRIB 2 &3 " + v}, 38,
       "\"&\" joins no codes of a SUMTRIB entry"},
      {"a value missing", {"TG 4 (A= 1, f= 1)", "OL 1 (km= 1)"}, 38, "is missing"},
      {"reservoir entry without its keys", {"TG 4 (A= 1, f= 1)", "SP 1 (V= 3)"}, 35,
       "FATAL: for reservoir 1: no \"file =\" found!"},
      {"abstraction modus", {"TG 4 (A= 1, f= 1)", "AL 1 (m= pump 1 2 3 mm)"}, 44,
       "FATAL: the modus \"pump\" is not supported for abstraction 1"},
      {"line too long", {"TG 4 (A= 1, f= 1)" + std::string(1190, ' ')}, 40,
       "FATAL: string is too long (max. 1200 chars):\nTG 4"},
      // Water routed twice or around a cycle would be created, not routed.
      {"two subbasins into each other",
       {"TG 1 (A= 1, f= 1)", "OL 2 " + v, "TG 2 (A= 1, f= 1)", "OL 1 " + v}, 41,
       "FATAL: the routing descriptions route subbasins in a cycle (tributary -> subbasin it "
       "flows into): 1 -> 2 -> 1"},
      {"cycle through three reaches",
       {"TG 1 (A= 1, f= 1)", "OL 2 " + v, "TG 2 (A= 1, f= 1)", "OL 3 " + v, "TG 3 (A= 1, f= 1)",
        "SUMTRIB 1&4 " + v},
       41, "in a cycle (tributary -> subbasin it flows into): 1 -> 3 -> 2 -> 1"},
      {"cycle below a tributary that joins it",
       {"TG 2 (A= 1, f= 1)", "OL 1 " + v, "OL 3 " + v, "TG 3 (A= 1, f= 1)", "OL 2 " + v}, 41,
       "in a cycle (tributary -> subbasin it flows into): 2 -> 3 -> 2"},
      {"OL listed twice", {"TG 4 (A= 1, f= 1)", "OL 2 " + v, "OL 2 " + v}, 41,
       "FATAL: subbasin 4: tributary 2 is listed twice in its routing description"},
      {"OL code again after &", {"TG 4 (A= 1, f= 1)", "OL 2 " + v, "SUMTRIB 3&2 " + v}, 41,
       "FATAL: subbasin 4: tributary 2 is listed twice in its routing description"},
      {"tributary of two reaches",
       {"TG 3 (A= 1, f= 1)", "OL 1 " + v, "TG 4 (A= 1, f= 1)", "OL 3 " + v, "OL 1 " + v}, 41,
       "FATAL: tributary 1 is routed into subbasin 3 and into subbasin 4: its water would reach "
       "the outlet through two reaches"},
      {"reach factor 0", {"TG 4 (A= 1, f= 0)"}, 41,
       "FATAL: subbasin 4: the reach factor AN (second value after \"TG\") is 0, but it must be "
       "above 0"},
      // Read as its leading number, "I=0,01" would be a slope of 0 and
      // "kh=0,5" a value of 0, with nothing said.
      {"decimal comma in a channel value",
       {"TG 4 (A= 1, f= 1)",
        "OL 1 (km= 2, kf= 4, bm= 10, bf= 50, hm= 1, kstm= 30, kstf= 15, I=0,01, L= 100, A= 2)"},
       38,
       "FATAL: routing description 1: the value \"0,01\" of \"I\" has a decimal comma, but a "
       "number takes a decimal point in the line:\nOL 1 (km= 2"},
      {"decimal comma in the reach area", {"TG 4 (A= 1,5, f= 1)"}, 38,
       "FATAL: routing description 1: the value \"1,5\" of \"A\" has a decimal comma"},
      {"decimal comma in a constant inflow",
       {"TG 4 (A= 1, f= 1)", "ZL 1 (m= constant 0,5 " + v.substr(1)}, 38,
       "FATAL: routing description 1: the value \"0,5\" of \"constant\" has a decimal comma"},
      {"decimal comma in a reservoir's volume",
       {"TG 4 (A= 1, f= 1)", "SP 1 (file = a.txt V0 = 1,5 C0 = 0 0 0 0 0 0 0 0 0)"}, 35,
       "FATAL: for reservoir 1: the value \"1,5\" of \"V0\" has a decimal comma, but a number "
       "takes a decimal point"},
      {"decimal comma in an abstraction's share",
       {"TG 4 (A= 1, f= 1)", "AL 1 (m= intern 0 0,25 100 mm)"}, 44,
       "FATAL: the value \"0,25\" of the modus intern has a decimal comma, but a number takes a "
       "decimal point for abstraction 1"},
      {"negative reach factor", {"TG 2 (A= 1, f= -0.5)"}, 41,
       "FATAL: subbasin 2: the reach factor AN (second value after \"TG\") is -0.5, but it must "
       "be above 0"},
  };
  // Each case builds its own fixture, so no refusal's state or log reaches the next case.
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    routing_fixture rf(four_subbasins());
    routing_section s;
    s.descriptions = c.lines;
    rf.build(s);
    EXPECT_EQ(rf.status, c.code);
    // Only a part of the message is matched, so several cases give just its distinctive words.
    EXPECT_TRUE(logged(rf.f.console(), c.message)) << rf.f.console();
  }
}

// The range line holds the minimum and maximum specific discharge, the number of intervals and a
// fourth value. Each case breaks one of these.
TEST(AbflussSetup, HeadAndEndOfFileRefusals) {
  struct head_case {
    const char* name;
    std::string range;
    int code;
    const char* message;
  };
  const std::vector<head_case> cases = {
      {"three values", "1 3000 40", 17, "FATAL: values for min/max specific discharge"},
      {"qmin 0", "0 3000 40 1", 17, "the minimum specific discharge must be above 0"},
      {"qmax below qmin", "10 5 40 1", 17, "the maximum specific discharge must be above"},
      {"no intervals", "1 3000 0 1", 17, "the number of discharge intervals must be at least 1"},
  };
  for (const head_case& c : cases) {
    SCOPED_TRACE(c.name);
    routing_fixture rf(four_subbasins());
    routing_section s;
    s.range = c.range;
    s.descriptions = {"TG 4 (A= 100, f= 1)", "OL 1 " + channel_values()};
    rf.build(s);
    EXPECT_EQ(rf.status, c.code);
    EXPECT_TRUE(logged(rf.f.console(), c.message)) << rf.f.console();
  }
  // The file ends inside the descriptions (first pass).
  routing_fixture rf(four_subbasins());
  // The control text is written by hand so that it ends right after a TG line. The first pass then
  // reaches end of file while still reading a description.
  rf.f.write_control(module_fixture::head("routing_model", 1) +
                     "1 3000 40 1\nq.txt 0 x\nobs.txt x\n0 x\n0 x\nTG 4 (A= 1, f= 1)\n");
  // The module is constructed directly instead of through rf.build, so it reads this hand-written
  // control text.
  abflussmodellklasse m(rf.status, rf.f.diag(), nullptr, 0, "routing_model", &rf.f.store,
                        rf.f.settings, 0, nullptr, rf.zones.view, 0);
  // End of file inside the descriptions shares code 38 with the other unreadable descriptions.
  EXPECT_EQ(rf.status, 38);
  EXPECT_TRUE(logged(rf.f.console(), 
                "FATAL: error reading a routing description from control file! (eof reached)."));
}

// A comment line placed first stops the descriptions from building any reach. start() still
// succeeds and routes the initialization discharges once.
TEST(AbflussSetup, CommentBeforeTheFirstDescriptionBuildsNoReach) {
  routing_fixture rf(four_subbasins());
  routing_section s;
  s.descriptions = {"# the reaches", "TG 4 (A= 100, f= 1)", "OL 1 " + channel_values()};
  abflussmodellklasse& m = rf.build(s);
  ASSERT_EQ(rf.status, 0);
  EXPECT_EQ(m.reach_count(), 0);
  ASSERT_EQ(rf.start(), 0);
  const std::string log = rf.f.console();
  EXPECT_TRUE(logged(log, "checking connection of internal inflows and abstractions"));
  EXPECT_TRUE(logged(log, "routing the initialization discharges (1 times)"));
  EXPECT_EQ(m.get_initial_routings(), 1);
}

TEST(AbflussSetup, NumberOfInitialRoutings) {
  // Lengths giving travel times of 2.9 h and 5.5 h at the smallest discharge:
  // each counts its whole hours, 2 and 5; the description without channels 0.
  channel_params p;
  p.k_main = 2;
  p.k_flood = 4;
  p.width_main = 10;
  p.width_flood = 50;
  p.depth_bankfull = 1000;
  p.kst_main = 30;
  p.kst_flood = 15;
  p.slope = 0.001;
  p.area = 20;
  // The probe uses the same channel parameters. Its mean velocity at the first table row, the
  // smallest discharge, turns travel hours into lengths: L = hours · 3600 · v.
  const wq_table probe = build_wq_table(p, root_of_slope(p.slope), 1, 3000, 40, 1, 60);
  const double v = probe.v_mean[1];
  struct n_case {
    int dt;
    int readgrid;
    int expected;
  };
  // At 60-minute steps the whole hours 2 and 5 add to 7, and the 1 m channel adds 0. At
  // 1440-minute steps the count is 1. With readgrid 1 the count is kept, but the routing message
  // must not appear, as checked below.
  for (const n_case c : {n_case{60, 0, 7}, n_case{1440, 0, 1}, n_case{60, 1, 7}}) {
    SCOPED_TRACE(c.dt);
    routing_fixture rf(four_subbasins());
    routing_section s;
    s.dt = c.dt;
    // TG 2 takes OL 1, TG 3 has no channel, and TG 4 takes OL 2 and OL 3.
    s.descriptions = {"TG 2 (A= 20, f= 1)", "OL 1 " + channel_values(2, 4, 1000, 2.9 * 3600 * v),
                      "TG 3 (A= 30, f= 1)", "TG 4 (A= 100, f= 1)",
                      "OL 2 " + channel_values(2, 4, 1000, 5.5 * 3600 * v), "OL 3 " + channel_values(2, 4, 1000, 1.0)};
    // The fourth argument passes the case's readgrid flag to the build.
    abflussmodellklasse& m = rf.build(s, 0, nullptr, c.readgrid);
    ASSERT_EQ(rf.status, 0) << rf.f.console();
    ASSERT_EQ(rf.start(), 0);
    EXPECT_EQ(m.get_initial_routings(), c.expected);
    const bool routed = rf.f.console().find("routing the initialization discharges (") !=
                        std::string::npos;
    EXPECT_EQ(routed, c.readgrid == 0);
  }
}

TEST(AbflussSetup, NoDischargesToRoute) {
  routing_fixture rf(four_subbasins());
  routing_section s;
  s.descriptions = {"TG 4 (A= 100, f= 1)"};
  abflussmodellklasse& m = rf.build(s);
  ASSERT_EQ(rf.status, 0);
  // With no discharge arrays, set_qg throws an int after logging the FATAL text checked below.
  EXPECT_THROW(m.set_qg(nullptr), int);
  EXPECT_TRUE(logged(rf.f.console(), "FATAL: No valid discharges for discharge routing!\nYou have to "
                                "run the model including at least precipitation interpolation "
                                "and soil model\nif discharges are wished."));
}

TEST(AbflussSetup, InternalInflowsNeedExactlyOneAbstraction) {
  // Builds one reach for the connection check from its TG code, description index, internal inflow
  // numbers and abstractions.
  auto reach = [](int tg, int index, std::vector<int> inflows,
                  std::vector<connection_abstraction> als) {
    connection_reach r;
    r.tg_code = tg;
    r.subbasin_index = index;
    r.internal_inflows = std::move(inflows);
    r.abstractions = std::move(als);
    return r;
  };
  // The two abstractions differ only in their second field. The checks below expect intern1 to
  // connect an internal inflow and extern1 not to.
  const connection_abstraction intern1{1, true, 0};
  const connection_abstraction extern1{1, false, 0};
  struct connection_case {
    const char* name;
    std::vector<connection_reach> reaches;
    int code;
    const char* message;
  };
  const std::vector<connection_case> cases = {
      {"connected", {reach(5, 1, {1}, {}), reach(6, 2, {}, {intern1})}, 0, ""},
      {"twice", {reach(5, 1, {1}, {}), reach(6, 2, {}, {intern1}), reach(7, 3, {}, {intern1})},
       300, "in routing description 3 for TG 7:\nInflow 1 is already connected"},
      {"same subbasin", {reach(5, 1, {1}, {intern1})}, 301,
       "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the "
       "same routing-subbasin TG 5.\n"},
      {"only an extern abstraction", {reach(5, 1, {1}, {}), reach(6, 2, {}, {extern1})}, 302,
       "in routing description 1 for TG 5:\nInternal Inflow ZL 1 has no conenction"},
      {"abstraction without inflow", {reach(5, 1, {}, {}), reach(6, 2, {}, {intern1})}, 303,
       "in routing description 2 for TG 6:\nInternal abstraction AL 1 is not connected"},
  };
  // The case is taken by value, so connect_internal_inflows changes a copy of the reaches, and
  // every case starts from its listed state.
  for (connection_case c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fault, code stays 0 and message stays empty. find("") returns 0, so the
    // "connected" case also passes the message check.
    int code = 0;
    std::string message;
    try {
      connect_internal_inflows(c.reaches);
    } catch (const connection_fault& fault) {
      code = fault.code;
      message = fault.message;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    if (c.code == 0) {
      // On success the abstraction of the second reach holds 1 in connected_to, up from its
      // initial 0.
      EXPECT_EQ(c.reaches[1].abstractions[0].connected_to, 1);
    }
  }
  // In the module an internal inflow without abstraction stops the set-up.
  routing_fixture rf(four_subbasins());
  routing_section s;
  s.descriptions = {"TG 4 (A= 100, f= 1)", "ZL 1 (m= intern " + channel_values().substr(1)};
  rf.build(s);
  ASSERT_EQ(rf.status, 0) << rf.f.console();
  // The build accepts the unconnected internal inflow. The connection check runs only in start(),
  // which returns 302.
  EXPECT_EQ(rf.start(), 302);
  EXPECT_TRUE(logged(rf.f.console(), std::string("FATAL: ") + CONNECTION_FAULT_HEAD +
                                "in routing description 1 for TG 4:\nInternal Inflow ZL 1"));
}

}  // namespace

}  // namespace test_abfluss_setup
