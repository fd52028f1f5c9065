/*
 * Checks the parameter-list builder and TParametro without a database. A test takes a builder from
 * one of the two factories, or constructs one with its own Boolean values, chains add calls and
 * inspects the names, values and order in the list from build(). The builder keeps its entries
 * after build() until clear() drops them, so lists taken earlier have to be independent copies.
 */
#include "database/datasetUtil.h"

#include <gtest/gtest.h>

#include <functional>

namespace kovra {
namespace {

using platform::VarType;

TEST(ParametroBuildTest, EachAddStoresItsKind)
{
    struct Case {
        const char* what;
        std::function<void(IParametroBuild&)> add;
        Variant expected;
    };
    // A zero number stays a zero, but a zero date or time becomes Null, -0.0 included, since it
    // compares equal to 0.0. Just exact zero counts: 1e-9 and -1.5 remain dates. addDateTime
    // stores the date kind, addDate and addTime a plain double. The literal cases matter because a
    // char pointer converts to bool more readily than to std::string, so "abc" could end up as a
    // Boolean.
    const Case cases[] = {
        {"no value", [](IParametroBuild& b) { b.add("P"); }, Variant::Null()},
        {"integer", [](IParametroBuild& b) { b.add("P", int32_t{-3}); }, Variant(int32_t{-3})},
        {"integer zero", [](IParametroBuild& b) { b.add("P", 0); }, Variant(int32_t{0})},
        {"double", [](IParametroBuild& b) { b.add("P", 2.5); }, Variant(2.5)},
        {"double zero", [](IParametroBuild& b) { b.add("P", 0.0); }, Variant(0.0)},
        {"currency", [](IParametroBuild& b) { b.add("P", Currency{12345}); }, Variant(Currency{12345})},
        {"currency zero", [](IParametroBuild& b) { b.add("P", Currency{0}); }, Variant(Currency{0})},
        {"string", [](IParametroBuild& b) { b.add("P", std::string("abc")); }, Variant("abc")},
        {"string literal", [](IParametroBuild& b) { b.add("P", "abc"); }, Variant("abc")},
        {"empty string", [](IParametroBuild& b) { b.add("P", ""); }, Variant("")},
        {"date-time", [](IParametroBuild& b) { b.addDateTime("P", 45000.5); }, Variant::Date(45000.5)},
        {"date-time zero", [](IParametroBuild& b) { b.addDateTime("P", 0.0); }, Variant::Null()},
        {"date-time just after zero", [](IParametroBuild& b) { b.addDateTime("P", 1e-9); }, Variant::Date(1e-9)},
        {"date-time before zero", [](IParametroBuild& b) { b.addDateTime("P", -1.5); }, Variant::Date(-1.5)},
        {"date", [](IParametroBuild& b) { b.addDate("P", 45000.0); }, Variant(45000.0)},
        {"date zero", [](IParametroBuild& b) { b.addDate("P", 0.0); }, Variant::Null()},
        {"date negative zero", [](IParametroBuild& b) { b.addDate("P", -0.0); }, Variant::Null()},
        {"time", [](IParametroBuild& b) { b.addTime("P", 0.25); }, Variant(0.25)},
        {"time zero", [](IParametroBuild& b) { b.addTime("P", 0.0); }, Variant::Null()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new builder for each case, so the list must hold exactly the one entry just added.
        const auto builder = TParametroBuild::construirBooleanString();
        c.add(*builder);
        const TParametros list = builder->build();
        // Fatal on purpose: the lines below read list[0], which an empty list does not have.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].parametro, "P");
        EXPECT_EQ(list[0].valor, c.expected);
    }
}

TEST(ParametroBuildTest, BooleansTakeTheBuildersOwnValues)
{
    const auto strings = TParametroBuild::construirBooleanString()->add("T", true).add("F", false).build();
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings[0].valor, Variant("S"));
    EXPECT_EQ(strings[1].valor, Variant("N"));

    // The integer builder stores its pair as uint8_t, not as the int32_t that a plain integer
    // gets.
    const auto integers = TParametroBuild::construirBooleanInteiro()->add("T", true).add("F", false).build();
    ASSERT_EQ(integers.size(), 2u);
    EXPECT_EQ(integers[0].valor, Variant(uint8_t{1}));
    EXPECT_EQ(integers[1].valor, Variant(uint8_t{0}));

    // The constructor takes the value for true first and the one for false second; any Variant
    // will do, Null included.
    TParametroBuild custom(Variant(int32_t{-1}), Variant::Null());
    const auto own = custom.add("T", true).add("F", false).build();
    EXPECT_EQ(own[0].valor, Variant(int32_t{-1}));
    EXPECT_TRUE(own[1].valor.isNull());
}

TEST(ParametroBuildTest, KeepsOrderNamesAndDuplicates)
{
    // Names are neither trimmed nor merged: " ID " stays apart from "ID", an empty name is
    // accepted, and the second "ID" does not replace the first. Six adds therefore give six
    // entries.
    const auto list = TParametroBuild::construirBooleanString()
                          ->add("ID", 7)
                          .add("TABELA", "")
                          .addDateTime("DATA", 0.0)
                          .add(" ID ", 8)
                          .add("", 9)
                          .add("ID", 10)
                          .build();
    const std::vector<std::pair<std::string, Variant>> expected = {
        {"ID", Variant(int32_t{7})}, {"TABELA", Variant("")}, {"DATA", Variant::Null()},
        {" ID ", Variant(int32_t{8})}, {"", Variant(int32_t{9})}, {"ID", Variant(int32_t{10})},
    };
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].parametro, expected[i].first);
        EXPECT_EQ(list[i].valor, expected[i].second);
    }
}

TEST(ParametroBuildTest, BuildCopiesAndClearEmpties)
{
    const auto builder = TParametroBuild::construirBooleanInteiro();
    builder->add("A", 1).add("B", "x");
    const TParametros first = builder->build();
    // A second build gives an equal list, since the first one did not use up the entries.
    const TParametros second = builder->build();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].parametro, second[i].parametro);
        EXPECT_EQ(first[i].valor, second[i].valor);
    }

    // The builder goes on from its two entries to three, while the list taken before stays at two.
    builder->add("C", 3);
    EXPECT_EQ(builder->build().size(), 3u);
    EXPECT_EQ(first.size(), 2u) << "an earlier build must not follow the builder";

    // clear() returns the builder, so the chain can continue. D is then the single entry and not
    // the fourth.
    EXPECT_TRUE(builder->clear().build().empty());
    const TParametros after = builder->add("D", 4).build();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].parametro, "D");
    EXPECT_EQ(first.size(), 2u);
}

TEST(ParametroBuildTest, EachFactoryCallMakesANewBuilder)
{
    const auto a = TParametroBuild::construirBooleanString();
    const auto b = TParametroBuild::construirBooleanString();
    ASSERT_NE(a.get(), b.get());
    // An entry added to one builder would show up in the other if the factory handed out a shared
    // instance.
    a->add("A", 1);
    EXPECT_TRUE(b->build().empty());
}

TEST(ParametroTest, ConstructorsStoreNameAndValue)
{
    const TParametro named("CURRENTID", Variant(int32_t{5}));
    EXPECT_EQ(named.parametro, "CURRENTID");
    EXPECT_EQ(named.valor, Variant(int32_t{5}));

    // Without a value the parameter holds Null, and the blanks around the name are kept.
    const TParametro nameOnly(" X ");
    EXPECT_EQ(nameOnly.parametro, " X ");
    EXPECT_EQ(nameOnly.valor.type(), VarType::Null);

    // The copy has a value of its own, so changing it must leave the source at 5.
    TParametro copy = named;
    copy.valor = Variant("other");
    EXPECT_EQ(named.valor, Variant(int32_t{5}));
}

}  // namespace
}  // namespace kovra
