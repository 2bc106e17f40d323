/*
 * Finds a company's seal and signature pictures in the data folder and lays them side by side as
 * one table row for the signatory box. A stored file name is first checked and turned into a path,
 * then the file is looked up, read and scaled; a picture that fails any of these steps is left
 * out, and with none left the result is null. Registering hands the kit a callback that picks the
 * data folder anew for each drawing.
 */
#include "pdf/layouts/signatory/sign_images.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/web/app.h"
#include "core/web/context.h"

namespace vl::pdf::sign_images {

namespace {

// A picture scaled into max_w x max_h, one pixel counting as one point and
// small pictures enlarged (the whole file is read first, so the settings page
// may replace or delete it at any moment); none when it cannot be read.
struct Picture {
    std::shared_ptr<const layout::ImageData> data;
    double w = 0, h = 0;
};
std::optional<Picture> fitted(const fs::path& file, double max_w, double max_h) {
    try {
        auto data = layout::ImageData::load_file(file.string());
        double pw = data->pixel_width(), ph = data->pixel_height();
        if (pw <= 0 || ph <= 0) return std::nullopt;
        // The smaller ratio keeps the proportions and fits both sides: 400 x 100 pixels into 100 x
        // 50 gives 0.25, so 100 x 25.
        double scale = std::min(max_w / pw, max_h / ph);
        return Picture{std::move(data), pw * scale, ph * scale};
    } catch (const layout::ImageError&) {
        return std::nullopt;
    }
}

fs::path data_dir_of(const web::App& app) {
    // The folder is copied out under the lock, so the caller holds no lock while it reads files.
    std::shared_lock lock(app.settings().mutex);
    return app.settings().config.DATA_DIR;
}

}  // namespace

std::optional<fs::path> image_path(const fs::path& data_dir, std::string_view filename) {
    if (filename.empty() || filename.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string name(filename);
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return std::nullopt;
    // "." and ".." need their own test because `filename()` returns them unchanged.
    if (fs::path(name).filename().string() != name || name == "." || name == "..") return std::nullopt;
    // The ending is matched in lower case only, and ".png" alone is too short to pass.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".png") != 0) return std::nullopt;
    return data_dir / FOLDER / name;
}

std::optional<fs::path> company_file(const fs::path& data_dir, const records::Company* company,
                                     std::string_view kind) {
    if (!company || (kind != "signature" && kind != "seal")) return std::nullopt;
    auto path = image_path(data_dir, kind == "seal" ? company->seal_filename : company->signature_filename);
    // With an error code, a failed lookup gives false instead of throwing.
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
    return path;
}

FlowablePtr signatory_images(const fs::path& data_dir, const records::Company* company, bool include,
                             double max_width, layout::Align align) {
    if (!include) return nullptr;
    struct Box {
        const char* kind;
        double w, h;
    };
    std::vector<Picture> pictures;
    for (const Box& b : {Box{"seal", SEAL_MAX_W, SEAL_MAX_H}, Box{"signature", SIGNATURE_MAX_W, SIGNATURE_MAX_H}})
        if (auto file = company_file(data_dir, company, b.kind))
            if (auto pic = fitted(*file, b.w, b.h)) pictures.push_back(std::move(*pic));
    if (pictures.empty()) return nullptr;

    // `size() - 1` is unsigned and relies on the return above for an empty list.
    double gap = GAP, total = gap * double(pictures.size() - 1);
    for (const auto& p : pictures) total += p.w;
    // Shrinks pictures and gap alike: 80 + 10 + 100 = 190 in a width of 95 gives 0.5. A max_width
    // of 0 or less sets no limit.
    double factor = total > max_width && max_width > 0 ? max_width / total : 1.0;
    gap *= factor;

    layout::TableRow row;
    std::vector<double> widths;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        row.push_back(layout::Cell(std::make_shared<layout::Image>(p.data, p.w * factor, p.h * factor)));
        // The gap is part of the column of each picture but the last, and left alignment puts it
        // on the picture's right.
        widths.push_back(p.w * factor + (i + 1 < pictures.size() ? gap : 0));
    }
    layout::TableStyle ts;
    ts.valign({0, 0}, {-1, -1}, layout::VAlign::Middle)
        .align({0, 0}, {-1, -1}, layout::Align::Left)
        .padding({0, 0}, {-1, -1}, 0);
    auto table = std::make_shared<layout::Table>(std::vector<layout::TableRow>{std::move(row)}, std::move(widths), ts,
                                                 0, std::vector<double>{ROW_HEIGHT});
    table->h_align = align;
    return table;
}

void register_sign_images(web::App& app) {
    const fs::path fallback = data_dir_of(app);
    set_signatory_images_source([fallback](const records::Company* company, bool include, double max_width,
                                           layout::Align align) {
        // Without a current app context, the folder captured at registration is used.
        web::AppContext* ctx = web::current_app_context();
        return signatory_images(ctx ? data_dir_of(ctx->app()) : fallback, company, include, max_width, align);
    });
}

}  // namespace vl::pdf::sign_images
