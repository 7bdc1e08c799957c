<?php
// The site's red-envelope and praise-medal service (one service address,
// GET requests with every value in the query; answers {"rc":…,"response":…})
// and the reward service's order request "newOrder". Canned answers; tests
// script others per path with SiteEmulator::SetAnswer and read each request's
// query ("get" as PHP decoded it, "query" raw) and User-Agent.

function qv_addon_answer($rc, $response)
{
    return [200, 'application/json', json_encode(['rc' => $rc, 'response' => $response])];
}

$ROUTES['/hongbao/createHongbao'] = function ($req) {
    return qv_addon_answer(0, ['hongbaoid' => $req['get']->id ?? '']);
};
$ROUTES['/hongbao/grabHongbao'] = function ($req) {
    return qv_addon_answer(0, ['hongbaoid' => $req['get']->hongbaoid ?? '', 'amount' => 88]);
};
$ROUTES['/hongbao/getHongbaoList'] = function ($req) {
    return qv_addon_answer(0, []);
};
$ROUTES['/hongbao/getUserGrabLog'] = function ($req) {
    return qv_addon_answer(0, [
        ['hongbaoid' => 'h1', 'suserid' => 7, 'susername' => 'Ann', 'time' => 1700000000, 'amount' => 12,
         'best' => true],
        ['hongbaoid' => 'h2', 'suserid' => 8, 'susername' => 'Bo', 'time' => 1700000001, 'amount' => 3,
         'best' => false],
    ]);
};
$ROUTES['/hongbao/getConfBalance'] = function ($req) {
    return qv_addon_answer(0, ['balance' => 100]);
};
$ROUTES['/hongbao/getHongbaoGrabLog'] = function ($req) {
    return qv_addon_answer(0, [
        ['userid' => 9, 'username' => 'Cy', 'time' => 1700000002, 'amount' => 40, 'best' => 1],
    ]);
};

$ROUTES['/hongbao/getPraiseInfo'] = function ($req) {
    $g = $req['get'];
    return qv_addon_answer(0, ['userid' => intval($g->userid ?? 0), 'username' => 'Ann', 'remain' => 3,
                               'send' => 2, 'recv' => 1]);
};
$ROUTES['/hongbao/setPraiseInfo'] = function ($req) {
    $g = $req['get'];
    return qv_addon_answer(0, ['userid' => intval($g->userid ?? 0), 'username' => $g->username ?? '',
                               'remain' => intval($g->total ?? 0), 'send' => 0, 'recv' => 0]);
};
$ROUTES['/hongbao/sendPraise'] = function ($req) {
    $g = $req['get'];
    return qv_addon_answer(0, ['userid' => intval($g->userid ?? 0), 'username' => $g->username ?? '',
                               'remain' => 1, 'send' => 1, 'recv' => 0]);
};
$ROUTES['/hongbao/getPraiseTotal'] = function ($req) {
    return qv_addon_answer(0, ['total' => 321]);
};
$ROUTES['/hongbao/getPraiseRecvList'] = function ($req) {
    return qv_addon_answer(0, [
        ['userid' => 5, 'username' => 'Di', 'total' => 30],
        ['userid' => 6, 'username' => 'Ed', 'total' => 20],
    ]);
};

$ROUTES['/reward/newOrder'] = function ($req) {
    return [200, 'application/json', json_encode(['rc' => 0, 'response' => ['orderinfo' => 'order=1&sign=abc']])];
};
