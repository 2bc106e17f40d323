// The stock report pages and their workbooks: the stock summary, the item
// register and godown-wise stock, and their links in the Stock menu.
#pragma once

namespace vl::web {
class App;
}

namespace vl::stock {

// Routes (each for any member of the open company):
//   GET /stock                       stock_summary       page stock_summary.html {r, q, low}
//   GET /stock.xlsx                  stock_summary_xlsx  "Stock-summary.xlsx"
//   GET /stock/item/<int:pid>        stock_item          page stock_item.html {r}; 404 for another company's item
//   GET /stock/item/<pid>.xlsx       stock_item_xlsx     "Stock-{pid}.xlsx"; 404 as above
//   GET /stock/godowns               stock_godowns       page stock_godowns.html {r}
void register_stock_routes(web::App& app);

}  // namespace vl::stock
