// Genuine sign-in, sign-up, lost-password, lock-screen and contact pages of software people run on their own
// servers and of small sites, each at an address of its own: none is an impersonation, not even a possible
// one. The pages are public projects' own HTML, read by reference (repository, commit, path) from local
// mirrors of their repositories, named by QUORVEL_MIRRORS (a test reads nothing outside the checkout unless it is
// pointed there, so the mirrored table runs only when asked for); pages
// whose markup their software builds at run time are written out below as that software serves them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "page_helpers.h"
#include "test_support/run_process.h"

namespace quorvel::analysis::testing {
namespace {

// A row names a page by repository, commit and path, which is what git needs to print one stored
// file, and adds the address the page is judged at. mirrored_html() uses the first three and
// ignores the address, which the test reads when it builds the Page. The members are plain
// character pointers, so the table can be constexpr, and a pointer to one of its rows stays valid
// for the whole run.
struct MirroredPage {
  // Must be written as owner/name with a slash, because mirrored_html() replaces that slash
  // without checking that there is one. The first test also counts the distinct values of this
  // field, so rows of the same project must spell it the same way.
  const char* repo;
  // A full hash and not a branch name, so the text read stays the same when a mirror is updated.
  // The mirror has to hold this commit, or the page counts as absent.
  const char* commit;
  // Counted from the root of the repository, with forward slashes and no leading one, because it
  // goes after the colon in git's commit:path form.
  const char* path;
  // No code here fetches this address; it is handed to analyze() as text beside the HTML. Rows of
  // one project may sit on different hosts, as the first two AdminLTE rows do.
  const char* url;  // where its owner serves it
};

// The 34 rows come from 16 repositories, and the first test requires more than ten distinct ones.
// Some rows name template sources, such as the .phtml files of FreshRSS; git prints a file as
// stored, so the text judged there still holds its server-side tags and is not a rendered page.
// Each added row is one more page that must be present before the first test judges the table at
// all.
constexpr MirroredPage kMirrored[] = {
    // Admin dashboards: sign-in, sign-up, lost-password and lock screens.
    {"ColorlibHQ/AdminLTE", "ebd5bc68678dd472459f460d2990a38b535a32f2", "dist/examples/login.html",
     "https://admin.kestrel-works.co.uk/login.html"},
    {"ColorlibHQ/AdminLTE", "ebd5bc68678dd472459f460d2990a38b535a32f2", "dist/examples/login-v2.html",
     "https://kestrel-admin.netlify.app/login-v2.html"},
    {"ColorlibHQ/AdminLTE", "ebd5bc68678dd472459f460d2990a38b535a32f2", "dist/examples/register.html",
     "https://admin.kestrel-works.co.uk/register.html"},
    {"ColorlibHQ/AdminLTE", "ebd5bc68678dd472459f460d2990a38b535a32f2", "dist/examples/register-v2.html",
     "https://admin.kestrel-works.co.uk/register-v2.html"},
    {"ColorlibHQ/AdminLTE", "ebd5bc68678dd472459f460d2990a38b535a32f2", "dist/examples/lockscreen.html",
     "https://admin.kestrel-works.co.uk/lockscreen.html"},
    {"StartBootstrap/startbootstrap-sb-admin-2", "f056f06e4ffbb5cde0161b7a19c787ce5722d977", "login.html",
     "https://ops.harbour-freight.example.com/login.html"},
    {"StartBootstrap/startbootstrap-sb-admin-2", "f056f06e4ffbb5cde0161b7a19c787ce5722d977", "register.html",
     "https://ops.harbour-freight.example.com/register.html"},
    {"StartBootstrap/startbootstrap-sb-admin-2", "f056f06e4ffbb5cde0161b7a19c787ce5722d977", "forgot-password.html",
     "https://ops.harbour-freight.example.com/forgot-password.html"},
    {"ColorlibHQ/gentelella", "d01f506c58b7ad8dabcd996daa24ccf25b85e612", "production/login.html",
     "https://panel.lindqvist-bakery.se/login.html"},
    {"ColorlibHQ/gentelella", "d01f506c58b7ad8dabcd996daa24ccf25b85e612", "production/register.html",
     "https://panel.lindqvist-bakery.se/register.html"},
    {"ColorlibHQ/gentelella", "d01f506c58b7ad8dabcd996daa24ccf25b85e612", "production/forgot_password.html",
     "https://panel.lindqvist-bakery.se/forgot_password.html"},
    {"ColorlibHQ/gentelella", "d01f506c58b7ad8dabcd996daa24ccf25b85e612", "production/lock_screen.html",
     "https://panel.lindqvist-bakery.se/lock_screen.html"},
    {"themesberg/volt-bootstrap-5-dashboard", "733061d47060d761254df349b17e2abd02de6c74",
     "src/pages/examples/sign-in.html", "https://volt-demo.pages.dev/sign-in.html"},
    {"themesberg/volt-bootstrap-5-dashboard", "733061d47060d761254df349b17e2abd02de6c74",
     "src/pages/examples/sign-up.html", "https://dashboard.orchard-coop.org/sign-up.html"},
    {"themesberg/volt-bootstrap-5-dashboard", "733061d47060d761254df349b17e2abd02de6c74",
     "src/pages/examples/forgot-password.html", "https://dashboard.orchard-coop.org/forgot-password.html"},
    {"themesberg/volt-bootstrap-5-dashboard", "733061d47060d761254df349b17e2abd02de6c74",
     "src/pages/examples/reset-password.html", "https://dashboard.orchard-coop.org/reset-password.html"},
    {"themesberg/volt-bootstrap-5-dashboard", "733061d47060d761254df349b17e2abd02de6c74", "src/pages/examples/lock.html",
     "https://dashboard.orchard-coop.org/lock.html"},
    {"creativetimofficial/material-dashboard", "9a72e785d6a7f7ee9f1b1383ab88275bb6c8d699", "pages/sign-in.html",
     "https://stats.rowing-club.de/sign-in.html"},
    {"creativetimofficial/material-dashboard", "9a72e785d6a7f7ee9f1b1383ab88275bb6c8d699", "pages/sign-up.html",
     "https://stats.rowing-club.de/sign-up.html"},
    {"StartBootstrap/startbootstrap-sb-admin", "adeb3da2a94f7bcbf50ca06b9fcb4ec86800b8d4", "dist/login.html",
     "https://intranet.marsh-surveyors.co.uk/login.html"},
    {"StartBootstrap/startbootstrap-sb-admin", "adeb3da2a94f7bcbf50ca06b9fcb4ec86800b8d4", "dist/register.html",
     "https://intranet.marsh-surveyors.co.uk/register.html"},
    {"StartBootstrap/startbootstrap-sb-admin", "adeb3da2a94f7bcbf50ca06b9fcb4ec86800b8d4", "dist/password.html",
     "https://intranet.marsh-surveyors.co.uk/password.html"},
    {"coreui/coreui-free-bootstrap-admin-template", "d296c23414c38b662b74ee05b11dcfb863d628d5", "src/views/login.html",
     "https://console.tidewater-labs.io/login.html"},
    {"coreui/coreui-free-bootstrap-admin-template", "d296c23414c38b662b74ee05b11dcfb863d628d5",
     "src/views/register.html", "https://console.tidewater-labs.io/register.html"},
    // Home-server and self-hosted apps: a server console, a DNS filter, feed readers, webmail.
    {"cockpit-project/cockpit", "233b1c178dcb95ccef356832afd9d60023d601e9", "pkg/static/login.html",
     "https://nas.home.arpa:9090/"},
    {"pi-hole/web", "7a17e01c28eeb7af2c43384eccf5d859e3061371", "login.lp", "http://pi.hole/admin/login"},
    {"miniflux/v2", "106cdd09e1557222303f3ed1376e1dadf0638621", "internal/template/templates/views/login.html",
     "https://reader.fenwick.me.uk/login"},
    {"FreshRSS/FreshRSS", "6c58b90518c30a165db1ee8ea34e0f3d12c6c898", "app/views/auth/formLogin.phtml",
     "https://rss.quayside-press.fr/i/?c=auth&a=login"},
    {"FreshRSS/FreshRSS", "6c58b90518c30a165db1ee8ea34e0f3d12c6c898", "app/views/auth/register.phtml",
     "https://rss.quayside-press.fr/i/?c=auth&a=register"},
    {"roundcube/roundcubemail", "28b44419ee44c8749a85e7183325055c2cf68a4d", "skins/elastic/templates/login.html",
     "https://mail.quayside-press.fr/"},
    {"the-djmaze/snappymail", "ba496919ddea82804c38a0a5aa2a77516f61d8fe",
     "snappymail/v/0.0.0/app/templates/Views/User/Login.html", "https://webmail.fenwick.me.uk/"},
    // Small sites: a contact form with a phone field, and a newsletter sign-up.
    {"StartBootstrap/startbootstrap-agency", "b2d5d5c6b1396bc5b0e8dd92c693b106cfb7cee1", "dist/index.html",
     "https://www.brightwater-design.com/"},
    {"StartBootstrap/startbootstrap-freelancer", "5bc65b4bd01e4ab63186395d5f95c7fdaa26216d", "dist/index.html",
     "https://janesmith-illustration.github.io/"},
    {"StartBootstrap/startbootstrap-landing-page", "247a46a2503c91d1157179eab297953438ec498b", "dist/index.html",
     "https://www.tidepool-app.com/"},
};

// A page carried in the source itself, so the test over these rows needs neither git nor a mirror.
// The last member has a default, which lets a row stop after its HTML: of the 15 rows below, four
// set it to true and the other eleven leave it false.
struct WrittenPage {
  // Used as the trace text when a check fails, and it is the only thing there that tells which row
  // was being judged, so keep it different for each row.
  const char* what;
  // Part of the case and not just a label: several pages name a brand in their title while their
  // address belongs to somebody else, and the expected result is still level 0.
  const char* url;
  // The rows write this as a raw string that ends at the first closing parenthesis followed
  // directly by a double quote. Markup holding that pair, such as an onclick attribute whose value
  // ends in a call, would cut the literal short and needs a custom delimiter. Line breaks inside
  // the literal are part of the page.
  const char* html;
  // True adds a check that no password or one-time-code field is counted. False only means that
  // this is not checked, not that the page has such a field: the WordPress lost-password row
  // leaves it false although its form asks for just a user name or e-mail address.
  bool asks_nothing = false;  // no field of it is a credential
};

// As their software serves them (the markup its templates and scripts build), written out.
constexpr WrittenPage kWritten[] = {
    {"WordPress sign-in", "https://wordpress.harbourclub.org.uk/wp-login.php",
     R"(<!DOCTYPE html><html lang="en-GB"><head><meta charset="UTF-8"><title>Log In &lsaquo; Harbour Club &#8212; WordPress</title>
<link rel='stylesheet' href='https://wordpress.harbourclub.org.uk/wp-admin/css/login.min.css?ver=6.5' media='all'>
<link rel="icon" href="https://wordpress.harbourclub.org.uk/wp-content/uploads/2023/04/cropped-anchor-32x32.png" sizes="32x32">
</head><body class="login no-js login-action-login wp-core-ui locale-en-gb"><div id="login">
<h1 class="wp-login-logo"><a href="https://wordpress.org/">Powered by WordPress</a></h1>
<form name="loginform" id="loginform" action="https://wordpress.harbourclub.org.uk/wp-login.php" method="post">
<p><label for="user_login">Username or Email Address</label><input type="text" name="log" id="user_login" class="input" value="" size="20" autocapitalize="off" autocomplete="username" required="required"></p>
<div class="user-pass-wrap"><label for="user_pass">Password</label><div class="wp-pwd"><input type="password" name="pwd" id="user_pass" class="input password-input" value="" size="20" autocomplete="current-password" spellcheck="false" required="required">
<button type="button" class="button button-secondary wp-hide-pw hide-if-no-js" data-toggle="0" aria-label="Show password"><span class="dashicons dashicons-visibility" aria-hidden="true"></span></button></div></div>
<p class="forgetmenot"><input name="rememberme" type="checkbox" id="rememberme" value="forever"> <label for="rememberme">Remember Me</label></p>
<p class="submit"><input type="submit" name="wp-submit" id="wp-submit" class="button button-primary button-large" value="Log In">
<input type="hidden" name="redirect_to" value="https://wordpress.harbourclub.org.uk/wp-admin/"><input type="hidden" name="testcookie" value="1"></p></form>
<p id="nav"><a class="wp-login-register" href="https://wordpress.harbourclub.org.uk/wp-login.php?action=register">Register</a> | <a class="wp-login-lost-password" href="https://wordpress.harbourclub.org.uk/wp-login.php?action=lostpassword">Lost your password?</a></p>
<p id="backtoblog"><a href="https://wordpress.harbourclub.org.uk/">&larr; Go to Harbour Club</a></p></div></body></html>)"},
    {"WordPress lost password", "https://blog.orchard-coop.org/wp-login.php?action=lostpassword",
     R"(<!DOCTYPE html><html lang="en-US"><head><meta charset="UTF-8"><title>Lost Password &lsaquo; Orchard Co-op &#8212; WordPress</title></head>
<body class="login no-js login-action-lostpassword wp-core-ui locale-en-us"><div id="login">
<h1 class="wp-login-logo"><a href="https://wordpress.org/">Powered by WordPress</a></h1>
<div class="notice notice-info message"><p>Please enter your username or email address. You will receive an email message with instructions on how to reset your password.</p></div>
<form name="lostpasswordform" id="lostpasswordform" action="https://blog.orchard-coop.org/wp-login.php?action=lostpassword" method="post">
<p><label for="user_login">Username or Email Address</label><input type="text" name="user_login" id="user_login" class="input" value="" size="20" autocapitalize="off" autocomplete="username" required="required"></p>
<input type="hidden" name="redirect_to" value=""><p class="submit"><input type="submit" name="wp-submit" id="wp-submit" class="button button-primary button-large" value="Get New Password"></p></form>
<p id="nav"><a class="wp-login-log-in" href="https://blog.orchard-coop.org/wp-login.php">Log in</a></p></div></body></html>)"},
    {"WordPress registration", "https://blog.orchard-coop.org/wp-login.php?action=register",
     R"(<!DOCTYPE html><html lang="en-US"><head><meta charset="UTF-8"><title>Registration Form &lsaquo; Orchard Co-op &#8212; WordPress</title></head>
<body class="login no-js login-action-register wp-core-ui locale-en-us"><div id="login">
<h1 class="wp-login-logo"><a href="https://wordpress.org/">Powered by WordPress</a></h1><p class="message register">Register For This Site</p>
<form name="registerform" id="registerform" action="https://blog.orchard-coop.org/wp-login.php?action=register" method="post" novalidate="novalidate">
<p><label for="user_login">Username</label><input type="text" name="user_login" id="user_login" class="input" value="" size="20" autocapitalize="off" autocomplete="username" required="required"></p>
<p><label for="user_email">Email</label><input type="email" name="user_email" id="user_email" class="input" value="" size="25" autocomplete="email" required="required"></p>
<p id="reg_passmail">Registration confirmation will be emailed to you.</p><input type="hidden" name="redirect_to" value="">
<p class="submit"><input type="submit" name="wp-submit" id="wp-submit" class="button button-primary button-large" value="Register"></p></form></div></body></html>)"},
    {"Gitea sign-in", "https://git.kestrel-works.co.uk/user/login",
     R"(<!DOCTYPE html><html lang="en-US" data-theme="gitea-auto"><head><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign In - Kestrel Git</title><meta name="author" content="Gitea - Git with a cup of tea"><meta property="og:title" content="Kestrel Git"><meta property="og:site_name" content="Kestrel Git">
<link rel="icon" href="/assets/img/favicon.svg" type="image/svg+xml"></head><body><div class="full height">
<nav id="navbar" aria-label="Navigation Bar"><div class="navbar-left"><a class="item" id="navbar-logo" href="/" aria-label="Home"><img width="30" height="30" src="/assets/img/logo.svg" alt="Logo" aria-hidden="true"></a>
<a class="item" href="/explore/repos">Explore</a><a class="item" target="_blank" rel="noopener noreferrer" href="https://docs.gitea.com">Help</a></div></nav>
<div role="main" aria-label="Sign In" class="page-content user signin"><div class="ui middle very relaxed page grid"><div class="column">
<h4 class="ui top attached header center">Sign In</h4><div class="ui attached segment">
<form class="ui form" action="/user/login" method="post"><input type="hidden" name="_csrf" value="x">
<div class="required field"><label for="user_name">Username or Email Address</label><input id="user_name" type="text" name="user_name" value="" autofocus required></div>
<div class="required field"><label for="password">Password</label><input id="password" name="password" type="password" value="" autocomplete="current-password" required></div>
<div class="inline field"><div class="ui checkbox"><label>Remember This Device</label><input name="remember" type="checkbox"></div></div>
<div class="field"><button class="ui primary button tw-w-full">Sign In</button></div></form></div>
<div class="ui container fluid"><div class="ui attached segment header top tw-flex tw-flex-col tw-items-center">
<div class="field">Need an account? <a href="/user/sign_up">Register now.</a></div></div></div></div></div></div></div>
<footer class="page-footer"><div class="left-links">Powered by Gitea</div><div class="right-links"><a href="https://about.gitea.com">Gitea</a></div></footer></body></html>)"},
    {"Nextcloud sign-in", "https://cloud.lindqvist-bakery.se/login",
     R"(<!DOCTYPE html><html class="ng-csp" data-placeholder-focus="false" lang="sv"><head><meta charset="utf-8"><title>Logga in &ndash; Nextcloud</title>
<meta name="apple-itunes-app" content="app-id=1125420102"><meta name="theme-color" content="#0082c9"><link rel="icon" href="/core/img/favicon.ico">
<link rel="manifest" href="/core/img/manifest.json"></head><body id="body-login"><div class="wrapper"><div class="v-align"><header><div id="header"><div class="logo"><h1 class="hidden-visually">Nextcloud</h1></div></div></header>
<main><div id="login"><form method="post" name="login" class="login-form"><fieldset><h2 class="login-form__headline">Logga in på Nextcloud</h2>
<input type="text" name="user" id="user" autocomplete="username" placeholder="Kontonamn eller e-postadress" aria-label="Kontonamn eller e-postadress" required>
<input type="password" name="password" id="password" autocomplete="current-password" placeholder="Lösenord" aria-label="Lösenord" required>
<button type="submit" class="button-vue">Logga in</button></fieldset></form><a id="lost-password" href="/lostpassword">Glömt lösenord?</a></div></main></div></div>
<footer><p class="info"><a href="https://nextcloud.com" target="_blank" rel="noreferrer noopener" class="entity-name">Nextcloud</a> &ndash; ett säkert hem för all din data</p></footer></body></html>)"},
    {"Mattermost sign-in", "https://chat.tidewater-labs.io/login",
     R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="apple-mobile-web-app-title" content="Mattermost"><meta name="application-name" content="Mattermost">
<meta property="og:site_name" content="Mattermost"><meta property="og:title" content="Mattermost"><title>Mattermost</title><link rel="icon" type="image/png" href="/static/images/favicon/favicon-default-16x16.png" sizes="16x16"></head>
<body class="font--open_sans enable-animations"><div id="root"><div class="login-body"><div class="login-body-content"><div class="login-body-message"><h1 class="login-body-message-title">Log in to your account</h1>
<p class="login-body-message-subtitle">Collaborate with your team in real-time</p></div><div class="login-body-card"><form><div class="login-body-card-form-input"><input id="input_loginId" type="text" name="loginId" placeholder="Email or Username" autocomplete="off"></div>
<div class="login-body-card-form-password-input"><input id="input_password-input" type="password" name="password-input" placeholder="Password"></div><button type="submit" class="btn btn-primary">Log in</button>
<a href="/reset_password">Forgot your password?</a></form></div></div></div></div></body></html>)"},
    {"a small firm's call-back form under a brand it sells", "https://www.kestrel-telecom.co.uk/broadband",
     R"(<!doctype html><html lang="en-GB"><head><meta charset="utf-8"><title>Vodafone business broadband | Kestrel Telecom</title></head>
<body><header><a href="/" class="logo"><img src="/img/kestrel-telecom.svg" alt="Kestrel Telecom"></a></header>
<h1>Vodafone business broadband for small offices</h1><p>Leave your number and one of our advisers will call you back within a working day.</p>
<form action="/call-back" method="post"><label for="n">Your name</label><input id="n" name="name" autocomplete="name">
<label for="p">Phone number</label><input id="p" type="tel" name="phone" autocomplete="tel" placeholder="+44 7700 900123"><button>Request a call</button></form></body></html>)"},
    {"a newsletter form on a brand's fan site", "https://www.dance-picks.co.uk/",
     R"(<!doctype html><html><head><meta charset="utf-8"><title>Weekly TikTok dance picks</title></head><body><h1>Weekly TikTok dance picks</h1>
<form action="/subscribe"><label for="e">Email</label><input id="e" type="email" name="email"><button>Subscribe</button></form></body></html>)"},
    {"a fan site's newsletter form that goes on", "https://www.blocktips.example.com/",
     R"(<!doctype html><html lang="en"><head><title>Roblox tips weekly</title></head><body><h1>Roblox tips weekly</h1><p>Get our best Roblox building tips each week.</p>
<form action="/join"><label for="e">Email</label><input id="e" type="email" name="email"><button>Continue</button></form></body></html>)"},
    {"a sign-in page whose icon and logo come from its own CDN", "https://app.fernleaf.io/login",
     R"(<!doctype html><html lang="en"><head><title>Sign in · Fernleaf</title><link rel="icon" href="https://static.fernleaf-cdn.net/favicon.ico"></head><body><header><img class="logo" src="https://static.fernleaf-cdn.net/fernleaf-logo.svg" alt="Fernleaf"></header>
<form action="/session" method="post"><label for="u">Email</label><input id="u" type="email" name="email"><label for="p">Password</label><input id="p" type="password" name="password"><button>Sign in</button></form></body></html>)"},
    {"a shop's sign-in with an identity service, in Swedish", "https://www.hemmabutiken.se/login",
     R"(<!doctype html><html lang="sv"><head><title>Logga in – Hemmabutiken</title></head><body><h1>Logga in med BankID</h1><p>Eller logga in med e-post och lösenord.</p>
<form action="/login" method="post"><label for="e">E-post</label><input id="e" type="email" name="email"><label for="p">Lösenord</label><input id="p" type="password" name="password"><button>Logga in</button></form></body></html>)"},
    {"a how-to page's newsletter form whose label mentions passwords", "https://howto-guides.example.com/paypal-password",
     R"(<!doctype html><html lang="en"><head><title>Reset your PayPal password - a guide</title></head><body><h1>How to reset your PayPal password</h1>
<form action="/newsletter"><label for="e">Email for our password tips newsletter</label><input id="e" type="text" name="email"><button>Sign up</button></form></body></html>)",
     true},
    {"a lost-password form that asks for the e-mail address", "https://app.fernleaf.io/password/reset",
     R"(<!doctype html><html lang="en"><head><title>Reset your password · Fernleaf</title></head><body><h1>Forgot your password?</h1>
<form action="/password/reset" method="post"><label for="e">Email address for your password reset link</label><input id="e" type="text" name="email"><button>Send link</button></form></body></html>)",
     true},
    {"a word game's board of one-letter boxes", "https://mara.github.io/wordgame/",
     R"(<!doctype html><html lang=en><head><title>Five-letter word game</title></head><body><h1>Guess the word</h1><form id=board><div class=row><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1></div><div class=row><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1></div><div class=row><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1></div><div class=row><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1></div><div class=row><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1></div><div class=row><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1><input type=text maxlength=1></div><button>Check</button></form></body></html>)",
     true},
    {"a game's form to redeem a code", "https://pixelforge.example.com/redeem",
     R"(<!doctype html><html lang="en"><head><title>Redeem a code · Pixel Forge Games</title></head><body><h1>Redeem a code</h1>
<form action="/redeem" method="post"><label for="c">Enter code</label><input id="c" name="code"><button>Redeem</button></form></body></html>)",
     true},
};

// Gives the root directory of the mirrors, or an empty path when none is configured. The variable
// is read again on every call, and callers must test for the empty path before joining anything to
// it.
std::filesystem::path mirrors() {
  const char* env = std::getenv("QUORVEL_MIRRORS");
  // An unset variable gives a null pointer and a variable set to nothing gives an empty string;
  // both end up as the empty path. The null test has to come first, since the second test reads
  // through the pointer.
  return env && *env ? std::filesystem::path(env) : std::filesystem::path();
}

// Reads one page out of its local mirror by asking git for the file as it stood at the pinned
// commit, so no working tree has to be checked out. No value comes back when no root is
// configured, the mirror directory is absent, or git exits with anything but 0, for example
// because the commit or path is unknown there. The caller can't tell these cases apart and lists
// them all as absent.
std::optional<std::string> mirrored_html(const MirroredPage& page) {
  // A copy of our own, because the table is constant and the name is changed on the next line.
  std::string repo = page.repo;
  // Turns the two-part name into a single directory name: ColorlibHQ/AdminLTE becomes
  // ColorlibHQ+AdminLTE. Left as it was, the slash would make the path below one level deeper.
  // Only the first slash is replaced, and a name without one would index the string out of range.
  repo[repo.find('/')] = '+';
  // With a root of /srv/mirrors, the first row gives /srv/mirrors/ColorlibHQ+AdminLTE/repo. That
  // directory is passed as --git-dir, so it must be the git directory itself, such as a bare
  // clone, and not a working tree with a .git inside.
  const std::filesystem::path git = mirrors() / repo / "repo";
  // The empty root is tested first because joining to an empty path gives a relative one, and a
  // directory of that name under the current directory would then be taken for a mirror.
  if (mirrors().empty() || !std::filesystem::is_directory(git)) return std::nullopt;
  // Given a commit:path argument, git show writes the contents of that file to standard output
  // with no commit header or diff. The commit is wrapped in std::string because two character
  // pointers can't be joined with a plus sign.
  test::ProcessResult r =
      test::run_process("git", {"--git-dir", git.string(), "show", std::string(page.commit) + ":" + page.path});
  if (!r.exited(0)) return std::nullopt;
  // An empty file that git prints successfully still comes back as a value, an empty string, and
  // so counts as present.
  return r.out;
}

// Builds the text shown beside a failed check: the label, the score in brackets, then the id and
// label of each signal after a comma. It lets a reader see which evidence raised the level without
// running the analysis again. With no signals, only the label and score remain. The checks stream
// it in after the macro, so it is built only when one fails.
std::string spoof_summary(const SpoofAssessment& s) {
  std::string out = std::string(s.label) + " (" + std::to_string(s.score) + ")";
  // Each item brings its own leading comma, so the list needs no special case for the first or
  // last signal.
  for (const EvidenceItem& e : s.signals) out += ", " + std::string(e.id) + " " + e.label;
  return out;
}

// Works in two passes: the first loads every page or notes it as absent, and the second judges
// them only if none was absent. Without QUORVEL_MIRRORS all 34 rows are absent and the test
// reports itself as skipped.
TEST(GenuinePages, SelfHostedAndSmallSitePagesAreNoImpersonation) {
  // The mirrors are not part of the checkout: the table is judged whole or not at all, so that a machine
  // holding some of them neither fails nor passes on a part.
  std::vector<std::pair<const MirroredPage*, std::string>> pages;
  // Collects every absent page instead of stopping at the first, so one run shows all that has to
  // be mirrored.
  std::string missing;
  for (const MirroredPage& page : kMirrored) {
    // The address of the table row is stored, not a copy, which works because kMirrored outlives
    // the test. The HTML is moved because these are whole pages and the optional is dropped right
    // after.
    if (std::optional<std::string> html = mirrored_html(page)) pages.emplace_back(&page, std::move(*html));
    else missing += std::string("\n  ") + page.repo + " " + page.commit + ":" + page.path;
  }
  // GTEST_SKIP returns from the function it stands in, so nothing below runs and it has to stay in
  // the test body itself. A row whose commit or path git can't find lands in this list too and
  // skips the whole table, so look here after adding or editing a row.
  if (!missing.empty())
    GTEST_SKIP() << "needs every page's repository mirrored under " << mirrors().string()
                 << " (QUORVEL_MIRRORS); these are not there:" << missing;
  // A set, so that several pages of one project count once: the five AdminLTE rows add a single
  // entry.
  std::set<std::string> projects;
  for (const auto& [page, html] : pages) {
    // Adds the repository and path to any failure reported in this turn of the loop, and is
    // dropped at the end of the turn. Without it a failed check would not say which page it was
    // about.
    SCOPED_TRACE(std::string(page->repo) + " " + page->path);
    projects.insert(page->repo);
    // The HTML and its address are judged together, and only the spoof part of the result is kept.
    const SpoofAssessment s = analyze(Page{html, page->url}).spoof;
    // Any level other than 0 fails, so even the mildest suspicion counts against the analysis.
    // EXPECT lets the loop go on, so one run reports every page that is misjudged.
    EXPECT_EQ(s.level, 0) << spoof_summary(s);
    // Checked apart from the level, so a page that stays at level 0 but is still tied to a brand
    // fails here.
    EXPECT_FALSE(s.brand) << spoof_summary(s);
  }
  // Guards the breadth of the table: 16 projects are listed now, and cutting it down to ten or
  // fewer fails even if every remaining page is judged correctly.
  EXPECT_GT(projects.size(), 10u);
}

// The same judgement for the pages held in the source, so this test runs on any machine and has
// nothing to skip. It checks the level but not the brand; some of these pages do name one, such as
// the call-back form headed with Vodafone.
TEST(GenuinePages, PagesAsTheirSoftwareServesThemAreNoImpersonation) {
  for (const WrittenPage& page : kWritten) {
    SCOPED_TRACE(page.what);
    const SpoofAssessment s = analyze(Page{page.html, page.url}).spoof;
    // Covers all the rows, including those that name a brand next to a form, such as the PayPal
    // guide with its newsletter sign-up.
    EXPECT_EQ(s.level, 0) << spoof_summary(s);
    // The four flagged rows come close to asking for a credential without doing so: two have a
    // plain text field whose label speaks of passwords, one is a board of 30 one-letter boxes, and
    // one asks for a code to redeem.
    if (page.asks_nothing) {
      // Adding the two counts checks both at once, since the sum is 0 only when each of them is.
      // On the word game, reading a row of five boxes as a split one-time code would make the sum
      // nonzero and fail here, even with the level still at 0.
      EXPECT_EQ(s.password_fields + s.one_time_code_fields, 0u) << spoof_summary(s);
    }
  }
}

}  // namespace
}  // namespace quorvel::analysis::testing
