<?php
// Online log events and data-tracking reports.

$ROUTES['/client-lua'] = function ($req) {
    return [200, 'application/json', '{"rate":5}'];
};

$ROUTES['/tracking'] = function ($req) {
    return [200, 'application/json', '{}'];
};
