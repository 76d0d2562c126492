// gui's outside libraries: FreeType glyphs and SVG rendering through librsvg and cairo.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

TEST(GuiSmoke, FreetypeRendersAGlyph)
{
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face), 0);
    // A width of 0 means the same as the height, so this asks for 32 by 32 pixels.
    FT_Set_Pixel_Sizes(face, 0, 32);
    // FT_LOAD_RENDER also rasterises the outline; without it the bitmap read below would not be
    // filled for a scalable font.
    ASSERT_EQ(FT_Load_Char(face, 'A', FT_LOAD_RENDER), 0);
    EXPECT_GT(face->glyph->bitmap.width, 10u);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST(GuiSmoke, RsvgRendersToCairo)
{
    const char svg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                       "<rect width='16' height='16' fill='#ff0000'/></svg>";
    GError* err = nullptr;
    // The length leaves out the terminating null, which is not part of the XML.
    RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), sizeof(svg) - 1, &err);
    ASSERT_NE(h, nullptr);
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    cairo_t* cr = cairo_create(surf);
    RsvgRectangle vp{0, 0, 16, 16};
    ASSERT_TRUE(rsvg_handle_render_document(h, cr, &vp, &err));
    // Cairo may hold back drawing, so it must be flushed before the pixels are read directly.
    cairo_surface_flush(surf);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surf));
    // The pixel at column 8, row 8. Indexing by 16 works because an ARGB32 row of 16 pixels takes
    // 64 bytes, without padding.
    EXPECT_EQ(px[8 * 16 + 8], 0xFFFF0000u);  // premultiplied ARGB
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
    g_object_unref(h);
}
