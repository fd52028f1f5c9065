#include "transfer/TPreparados.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kovra;

// The most recently run keep their statements; the one pushed out is asked once, and one that
// runs again moves to the front instead of being pushed out.
TEST(TPreparadosTest, TheLeastRecentlyRunIsAskedToFreeOnceAndARunMovesADatabaseToTheFront)
{
    TPreparados preparados(2);
    int a = 0, b = 0, c = 0, d = 0;
    std::vector<const int*> pedidos;
    auto pedido = [&](const int& quem) { return [&pedidos, &quem] { pedidos.push_back(&quem); }; };

    preparados.usou(&a, pedido(a));
    preparados.usou(&b, pedido(b));
    EXPECT_TRUE(pedidos.empty());
    preparados.usou(&c, pedido(c));
    EXPECT_EQ(pedidos, std::vector<const int*>{&a});
    EXPECT_FALSE(preparados.mantem(&a));

    preparados.usou(&b, pedido(b)); // b runs again: c is now the least recent
    preparados.usou(&d, pedido(d));
    EXPECT_EQ(pedidos, (std::vector<const int*>{&a, &c}));
    EXPECT_TRUE(preparados.mantem(&b));
    EXPECT_TRUE(preparados.mantem(&d));
    EXPECT_EQ(preparados.quantidade(), 2u);

    // One that freed by itself (or lost its connections) leaves without being asked, once.
    preparados.sair(&b);
    preparados.sair(&b);
    preparados.usou(&a, pedido(a));
    EXPECT_EQ(pedidos, (std::vector<const int*>{&a, &c}));
    EXPECT_EQ(preparados.quantidade(), 2u);
}
