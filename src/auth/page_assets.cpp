#include "auth/page_assets.h"

namespace vesk::auth::assets {

std::string_view logo_svg() {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="56" height="56" viewBox="0 0 64 64" aria-hidden="true"><rect width="64" height="64" rx="15.4" fill="#1D1B16"/><path d="M16.5 19.5h7.8l7.7 17.9 3.2-7.5 4.2 9.8-3.9 9h-7.4z" fill="#F8F5EE"/><path d="M39.6 19.5h7.9l-5.6 13.1-3.9-9.2z" fill="#E8FF47"/></svg>)";
}

std::string_view base_style_sheet() {
  return "*{box-sizing:border-box;margin:0}"
         "html,body{height:100%}"
         "body{background:#F8F5EE;color:#1D1B16;font:15px/1.5 \"DM Sans\",system-ui,sans-serif;"
         "display:grid;place-items:center;padding:48px 20px}"
         ".col{max-width:420px;margin:0 auto;display:grid;gap:14px;justify-items:center;"
         "text-align:center}"
         "h1{font:500 30px/1.15 Newsreader,Georgia,serif}"
         "p{color:rgba(29,27,22,.78)}"
         ".quiet{font-size:13px;color:rgba(29,27,22,.48)}"
         ".dot{display:inline-block;width:8px;height:8px;border-radius:50%;background:#C0705A;"
         "margin-right:8px;vertical-align:middle}"
         "@media (max-width:520px){h1{font-size:24px}}";
}

std::string_view success_style_sheet() {
  return "*{box-sizing:border-box;margin:0}"
         "body{background:#F8F5EE;color:#1D1B16;font:14px/1.5 \"DM Sans\",system-ui,sans-serif;"
         "-webkit-font-smoothing:antialiased;-moz-osx-font-smoothing:grayscale;"
         "min-height:100vh;display:flex;flex-direction:column}"
         "header{height:64px;padding:0 32px;display:flex;align-items:center}"
         ".lockup{display:inline-flex;align-items:center;gap:10px;"
         "font:600 22px/1 Syne,\"DM Sans\",sans-serif;letter-spacing:-.01em}"
         ".lockup svg{width:1.5em;height:1.5em;display:block}"
         "main{flex:1;display:flex;justify-content:center;padding:40px 24px 48px}"
         ".col{width:100%;max-width:460px;display:flex;flex-direction:column;align-items:center;"
         "text-align:center;gap:20px}"
         "h1{font:400 32px/1.15 Newsreader,Georgia,serif;letter-spacing:-.01em}"
         ".sub{font-size:15px;color:rgba(29,27,22,.78);max-width:52ch}"
         ".app{width:100%;max-width:300px;border:1px solid rgba(29,27,22,.48);border-radius:12px;"
         "background:#fff;box-shadow:0 1px 2px rgba(29,27,22,.06),0 12px 32px rgba(29,27,22,.08);"
         "overflow:hidden;text-align:left}"
         ".bar{position:relative;height:30px;background:#F1EBDD;display:flex;align-items:center;"
         "gap:6px;padding:0 10px;border-bottom:1px solid rgba(29,27,22,.12)}"
         ".bar i{width:10px;height:10px;border-radius:50%;background:rgba(29,27,22,.18)}"
         ".bar span{position:absolute;left:0;right:0;text-align:center;font-size:12px;"
         "font-weight:600;color:rgba(29,27,22,.78);pointer-events:none}"
         ".row{padding:16px;font-size:13px;line-height:20px}"
         ".row small{float:right;margin-left:12px;font-size:12px;color:rgba(29,27,22,.48)}"
         ".dot{display:inline-block;width:8px;height:8px;border-radius:50%;"
         "background:rgba(29,27,22,.48);margin-right:8px;vertical-align:middle;"
         "position:relative;top:-1px}"
         ".dot.live{background:#6E7F66}"
         ".acts{display:flex;justify-content:center}"
         ".btn{display:inline-flex;align-items:center;justify-content:center;height:40px;"
         "padding:0 22px;border-radius:10px;background:#1D1B16;color:#F8F5EE;"
         "font:600 14px/1 \"DM Sans\",system-ui,sans-serif;text-decoration:none}"
         ".btn:hover{background:#34322C}"
         ".btn:focus-visible{outline:2px solid #1D1B16;outline-offset:2px}"
         ".more{font-size:13px;color:rgba(29,27,22,.78)}"
         ".more a{color:inherit;text-decoration:underline;text-underline-offset:2px}"
         "@media (max-width:520px){h1{font-size:28px}.btn{height:44px}}";
}

}  // namespace vesk::auth::assets
